#include "app/data_dir_watcher.h"

#include "common/time.h"
#include "store/ledger.h"
#include "store/snapshot_cache.h"

namespace palimar::app {

namespace fs = std::filesystem;

bool is_data_dir_noise(const fs::path& root, const fs::path& path) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return false;
  if (*rel.begin() == "logs") return true;
  const std::string name = path.filename().string();
  if (name.ends_with(".tmp")) return true;
  // The temp files of whole-file writes: "<name>.tmp-<pid>-<n>-<r>".
  const size_t at = name.rfind(".tmp-");
  return at != std::string::npos &&
         name.find_first_not_of("0123456789-", at + 5) == std::string::npos;
}

void emit_ledger_changed(const EventSink& emit) {
  store::invalidate_snapshot_cache();
  if (emit)
    emit("ledger-changed", OrderedJson(common::format_rfc3339_local(common::clock().now())));
  store::bump_change_counter();
}

Result<std::unique_ptr<DataDirWatcher>> DataDirWatcher::start(const fs::path& root, EventSink emit,
                                                              DataDirWatcherTiming timing,
                                                              const common::Clock& clock) {
  std::unique_ptr<DataDirWatcher> self(new DataDirWatcher(root, std::move(emit), timing, clock));
  auto watcher = platform::FileWatcher::create(
      [raw = self.get()](const platform::WatchEvent& e) { raw->on_event(e); });
  if (!watcher) return make_error("启动文件监听失败：" + watcher.error());
  Status watching = (*watcher)->watch_recursive(root);
  if (!watching) return make_error("监听账本目录失败：" + watching.error());
  self->watcher_ = std::move(*watcher);
  return self;
}

DataDirWatcher::DataDirWatcher(fs::path root, EventSink emit, DataDirWatcherTiming timing,
                               const common::Clock& clock)
    : root_(std::move(root)),
      emit_(std::move(emit)),
      throttle_(
          timing.window, [this] { emit_ledger_changed(emit_); }, clock) {}

DataDirWatcher::~DataDirWatcher() { watcher_.reset(); }

void DataDirWatcher::on_event(const platform::WatchEvent& event) {
  if (event.error) return;
  // An overflow means changes were missed: always a change.
  if (!event.overflow && is_data_dir_noise(root_, event.path)) return;
  // An agent still writing through a handle it opened before a rewrite writes into the
  // replaced file; any change here is a moment to move those lines into the live ledger.
  store::carry_over_replaced_ledgers();
  throttle_.notify();
}

}  // namespace palimar::app
