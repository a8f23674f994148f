#include "app/workspace_watcher.h"
#include "app/logs.h"

#include <filesystem>
#include <vector>

#include "app/neighbour_services.h"
#include "app/workspace_change.h"
#include "common/text.h"
#include "common/time.h"
#include "store/config.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"

namespace palimar::app {

namespace fs = std::filesystem;

WorkspaceWatcher::WorkspaceWatcher(std::shared_ptr<const NeighbourServices> services,
                                   WorkspaceTiming timing, const common::Clock& clock)
    : services_(std::move(services)), timing_(timing), clock_(clock) {}

WorkspaceWatcher::~WorkspaceWatcher() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  watchers_.clear();
}

void WorkspaceWatcher::start() {
  thread_ = std::thread([this] {
    set_thread_name("workspace-watcher");
    while (true) {
      try {
        run_pass();
      } catch (const std::exception& e) {
        // A pass that fails is tried again on the next one.
        report_internal_failure(std::string("workspace pass: ") + e.what());
      } catch (...) {
        report_internal_failure("workspace pass: 未知 panic 载荷");
      }
      std::unique_lock lock(stop_mutex_);
      if (stop_cv_.wait_for(lock, timing_.pass, [this] { return stopping_; })) return;
    }
  });
}

void WorkspaceWatcher::run_pass() {
  const std::vector<store::Project> projects = store::load_projects();

  for (auto it = watchers_.begin(); it != watchers_.end();) {
    const bool listed = std::any_of(projects.begin(), projects.end(),
                                    [&](const store::Project& p) { return p.id == it->first; });
    it = listed ? std::next(it) : watchers_.erase(it);
  }

  for (const store::Project& p : projects) {
    if (watchers_.count(p.id)) continue;
    if (!p.allow_container && store::cached_child_project_count(fs::path(p.path)) >= 3) continue;
    std::error_code ec;
    if (!fs::is_directory(fs::path(p.path), ec)) continue;
    // The callback records under the name the project had when its watcher was made.
    auto watcher = platform::FileWatcher::create(
        [table = pending_, name = p.name, &clock = clock_](const platform::WatchEvent& event) {
          if (event.error) return;
          const bool keep = !event.overflow && !is_watch_noise(event.path);
          std::lock_guard lock(table->mutex);
          Pending& pending = table->by_name[name];
          const auto now = clock.steady_now();
          if (!pending.first_seen) pending.first_seen = now;
          pending.last_seen = now;
          if (keep) pending.paths.insert(event.path.string());
        });
    if (!watcher) continue;
    if (!(*watcher)->watch_recursive(fs::path(p.path))) continue;
    watchers_[p.id] = std::move(*watcher);
  }

  struct Batch {
    std::string name;
    std::string path;
    std::set<std::string> paths;
  };
  std::vector<Batch> due;
  {
    const auto now = clock_.steady_now();
    std::lock_guard lock(pending_->mutex);
    for (const store::Project& p : projects) {
      auto it = pending_->by_name.find(p.name);
      if (it == pending_->by_name.end()) continue;
      Pending& pending = it->second;
      const bool quiet = pending.last_seen && now - *pending.last_seen > timing_.quiet;
      const bool long_wait = pending.first_seen && now - *pending.first_seen > timing_.longest;
      if (!quiet && !long_wait) continue;
      std::set<std::string> taken;
      taken.swap(pending.paths);
      pending.first_seen.reset();
      pending.last_seen.reset();
      if (!taken.empty()) due.push_back({p.name, p.path, std::move(taken)});
    }
  }

  if (due.empty()) return;
  for (const Batch& batch : due) {
    std::vector<std::string> relative;
    relative.reserve(batch.paths.size());
    for (const std::string& path : batch.paths)
      relative.push_back(relative_to_project(path, batch.path));
    if (!store::load_config().watch_workspace) continue;
    int64_t lines = 0;
    if (services_->repo_status(batch.path).is_git)
      lines =
          services_->staged_change_lines(batch.path) + git::count_unstaged_diff_lines(batch.path);
    (void)store::append_ledger_entry(workspace_change_entry(
        batch.name, relative, lines, common::format_rfc3339_local(common::clock().now())));
  }
}

}  // namespace palimar::app
