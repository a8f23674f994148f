#pragma once
// Tells the page that the data directory changed: "ledger-changed" with the local time,
// at most once per window (leading and trailing edge, see EventThrottle). Each emission
// first empties the snapshot cache and afterwards bumps the change counter. The system's
// own noise (anything under logs/, and the temp files of whole-file writes) is not a
// change, so writing a log line cannot start a loop of events and rebuilds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/event_throttle.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/file_watcher.h"

namespace palimar::app {

struct DataDirWatcherTiming {
  std::chrono::nanoseconds window = std::chrono::milliseconds(200);
};

using EventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

// True for a path below `root` that is the system's own noise.
bool is_data_dir_noise(const std::filesystem::path& root, const std::filesystem::path& path);

// The "ledger-changed" emission itself (cache, event with the time, counter).
void emit_ledger_changed(const EventSink& emit);

class DataDirWatcher {
 public:
  // Watches `root` (normally store::data_dir()) recursively. Fails with
  // "启动文件监听失败：{}" when no watcher can be made and "监听账本目录失败：{}" when the
  // folder cannot be watched, the system's text in the braces. `emit` and `clock` must
  // outlive it.
  static Result<std::unique_ptr<DataDirWatcher>> start(
      const std::filesystem::path& root, EventSink emit, DataDirWatcherTiming timing = {},
      const common::Clock& clock = common::clock());
  ~DataDirWatcher();

 private:
  DataDirWatcher(std::filesystem::path root, EventSink emit, DataDirWatcherTiming timing,
                 const common::Clock& clock);
  void on_event(const platform::WatchEvent& event);

  std::filesystem::path root_;
  EventSink emit_;
  EventThrottle throttle_;
  // Declared last: destroyed first, so no callback runs into a dead throttle.
  std::unique_ptr<platform::FileWatcher> watcher_;
};

}  // namespace palimar::app
