/*
 * Gathers file events from project folders into batches and writes each batch as one ledger entry.
 * The watch callback files changed paths under the project's name in a mutex-guarded pending
 * table. run_pass, repeated by the thread that start creates, drops removed projects, watches new
 * ones, then takes and writes the batches that are due. Marks for projects that ran out of watches
 * live in a separate process-wide table, shared by every watcher in the process. Where both locks
 * are needed, the pending table's mutex is taken before that of the marks.
 */
#include "app/workspace_watcher.h"
#include "app/logs.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "app/workspace_change.h"
#include "common/own_writes.h"
#include "common/text.h"
#include "common/time.h"
#include "git/repo_status.h"
#include "store/config.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"
#include "store/snapshot_cache.h"

namespace palimar::app {

namespace fs = std::filesystem;

namespace {

struct LimitedProjects {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
  uint64_t changes = 0;  // moves on with every mark set or cleared
};

LimitedProjects& limited_projects() {
  // Allocated once and never deleted, so a thread that still asks for a mark during program exit
  // finds the table alive.
  static LimitedProjects* table = new LimitedProjects;
  return *table;
}

void set_limited(const std::string& id, bool limited) {
  LimitedProjects& t = limited_projects();
  {
    std::lock_guard lock(t.mutex);
    // insert and erase tell whether the set really changed: marking an id twice moves the counter
    // once, and clearing an unmarked id leaves both the counter and the snapshot cache alone.
    const bool changed = limited ? t.ids.insert(id).second : t.ids.erase(id) > 0;
    if (!changed) return;
    ++t.changes;
  }
  store::invalidate_snapshot_cache();
}

uint64_t limit_changes() {
  LimitedProjects& t = limited_projects();
  std::lock_guard lock(t.mutex);
  return t.changes;
}

}  // namespace

bool workspace_watch_limited(std::string_view project_id) {
  LimitedProjects& t = limited_projects();
  std::lock_guard lock(t.mutex);
  return t.ids.find(project_id) != t.ids.end();
}

WorkspaceWatcher::WorkspaceWatcher(WorkspaceTiming timing, const common::Clock& clock,
                                   size_t watch_limit)
    : timing_(timing), clock_(clock), watch_limit_(watch_limit) {}

size_t WorkspaceWatcher::watch_count() const { return watcher_ ? watcher_->watch_count() : 0; }

WorkspaceWatcher::~WorkspaceWatcher() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // The pass thread uses watcher_, so it is joined first; the watcher goes next, and only then are
  // the marks this object set withdrawn from the process-wide table.
  if (thread_.joinable()) thread_.join();
  watcher_.reset();
  for (const std::string& id : pending_->marked) set_limited(id, false);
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
      // The predicate is tested before waiting, so a stop requested during a pass is seen as soon
      // as that pass ends, not a period later.
      if (stop_cv_.wait_for(lock, timing_.pass, [this] { return stopping_; })) return;
    }
  });
}

void WorkspaceWatcher::run_pass() {
  const std::vector<store::Project> projects = store::load_projects();

  for (auto it = watched_.begin(); it != watched_.end();) {
    const bool listed = std::any_of(projects.begin(), projects.end(),
                                    [&](const store::Project& p) { return p.id == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    watcher_->unwatch(it->second);
    set_limited(it->first, false);
    {
      std::lock_guard lock(pending_->mutex);
      pending_->name_by_root.erase(it->second);
      pending_->id_by_root.erase(it->second);
    }
    it = watched_.erase(it);
  }

  if (!watcher_) {
    // One watcher, and so one inotify instance and one thread, for every project. The
    // callback records under the name the project had when its folder was first watched.
    auto made = platform::FileWatcher::create(
        [table = pending_, &clock = clock_](const platform::WatchEvent& event) {
          // What the program writes itself (instruction files, skills, briefs) is not the
          // user's work; asked before the lock, as it may look the folder up.
          const bool ours = !event.error && !event.overflow && common::is_own_write(event.path);
          std::lock_guard lock(table->mutex);
          if (event.error) {
            if (!event.limit) return;
            auto id = table->id_by_root.find(event.root);
            if (id == table->id_by_root.end()) return;
            // Noted even when the project is already marked: run_pass uses it to tell a walk that
            // met the limit again from one that did not.
            table->limit_hit.insert(id->second);
            if (workspace_watch_limited(id->second)) return;
            set_limited(id->second, true);
            table->marked.insert(id->second);
            std::fprintf(stderr,
                         "norvane: 文件监听数已达系统上限（fs.inotify.max_user_watches），"
                         "项目 %s 只有部分文件夹被监听，起于 %s\n",
                         table->name_by_root[event.root].c_str(), event.path.c_str());
            return;
          }
          auto name = table->name_by_root.find(event.root);
          if (name == table->name_by_root.end()) return;
          // Overflows, own writes and noise add no path but still move the times below. If nothing
          // else arrived, the batch is empty when due and no entry is written.
          const bool keep = !event.overflow && !ours && !is_watch_noise(event.path);
          Pending& pending = table->by_name[name->second];
          const auto now = clock.steady_now();
          if (!pending.first_seen) pending.first_seen = now;
          pending.last_seen = now;
          if (keep) pending.paths.insert(event.path.string());
        },
        watch_limit_);
    if (made) watcher_ = std::move(*made);
  }

  for (const store::Project& p : projects) {
    if (!watcher_) break;
    if (watched_.count(p.id)) continue;
    if (!p.allow_container && store::cached_child_project_count(fs::path(p.path)) >= 3) continue;
    const fs::path root(p.path);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    {
      // The root must be in the table before the walk starts, as events for an unknown root are
      // ignored. The mutex is released before watch_recursive because the callback takes it too
      // and may run during the walk.
      std::lock_guard lock(pending_->mutex);
      pending_->name_by_root[root] = p.name;
      pending_->id_by_root[root] = p.id;
    }
    platform::WatchOptions options;
    options.skip_folder = [](const fs::path& folder) { return is_ignored_folder(folder); };
    const bool watching = bool(watcher_->watch_recursive(root, std::move(options)));
    std::lock_guard lock(pending_->mutex);
    // A project marked on an earlier pass stays marked (and is not announced again) until
    // a pass watches all of it.
    const bool hit_limit = pending_->limit_hit.erase(p.id) > 0;
    // A project that could not be watched never enters watched_, so the next pass tries it again.
    if (!watching) {
      pending_->name_by_root.erase(root);
      pending_->id_by_root.erase(root);
      continue;
    }
    if (!hit_limit) set_limited(p.id, false);
    watched_[p.id] = root;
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
      // Both comparisons are strict. With the default timing, a last change at 0 s is not yet due
      // at 15 s but is at 20 s; under constant activity the batch goes once its first change is
      // more than 60 s old.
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

  if (limits_changed_) {
    const uint64_t changes = limit_changes();
    if (changes != limits_seen_) {
      limits_seen_ = changes;
      limits_changed_();
    }
  }

  if (due.empty()) return;
  // Writing happens without the table's mutex, so git and the ledger do not hold up the callback.
  for (const Batch& batch : due) {
    std::vector<std::string> relative;
    relative.reserve(batch.paths.size());
    for (const std::string& path : batch.paths)
      relative.push_back(relative_to_project(path, batch.path));
    // The paths have already left the table, so a batch that falls due while recording is off is
    // dropped, not kept for later.
    if (!store::load_config().watch_workspace) continue;
    int64_t lines = 0;
    if (git::repo_status(batch.path).is_git)
      lines =
          git::staged_change_size(batch.path).first + git::count_unstaged_diff_lines(batch.path);
    (void)store::append_ledger_entry(workspace_change_entry(
        batch.name, relative, lines, common::format_rfc3339_local(common::clock().now())));
  }
}

}  // namespace palimar::app
