#include "app/data_dir_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "store/ledger.h"
#include "store/snapshot_cache.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, OrderedJson>> events;

  EventSink sink() {
    return [this](std::string_view name, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
      cv.notify_all();
    };
  }
  size_t wait_for(size_t n, milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return events.size() >= n; });
    return events.size();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST(DataDirNoise, LogsAndTempFiles) {
  const fs::path root = "/h/.ostrand";
  EXPECT_TRUE(is_data_dir_noise(root, root / "logs" / "crash.log"));
  EXPECT_TRUE(is_data_dir_noise(root, root / "logs"));
  EXPECT_TRUE(is_data_dir_noise(root, root / "ledger.jsonl.tmp"));
  EXPECT_TRUE(is_data_dir_noise(root, root / "inbox" / "a.todos.md.tmp"));
  EXPECT_TRUE(is_data_dir_noise(root, root / "config.json.tmp-4242-0-12345"));
  EXPECT_FALSE(is_data_dir_noise(root, root / "notes.tmp-draft"));
  EXPECT_FALSE(is_data_dir_noise(root, root / "ledger.jsonl"));
  EXPECT_FALSE(is_data_dir_noise(root, root / "inbox" / "logs"));
  EXPECT_FALSE(is_data_dir_noise(root, root));
}

TEST(DataDirWatcher, BurstGivesOneEventNowAndOneAtTheWindowsEnd) {
  testing::TempHome home;
  Recorder rec;
  store::store_snapshot_cache(OrderedJson::object(), std::chrono::steady_clock::now());
  const uint64_t counter = store::change_counter();
  // A long window, so that the whole burst lands inside it however slow the machine.
  auto watcher = DataDirWatcher::start(home.data_dir(), rec.sink(), {milliseconds(1500)});
  ASSERT_TRUE(watcher) << watcher.error();
  const fs::path ledger = home.data_dir() / "ledger.jsonl";
  ASSERT_TRUE(common::append_file(ledger, "{}\n"));
  ASSERT_EQ(rec.wait_for(1, milliseconds(5000)), 1u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(common::append_file(ledger, "{}\n"));
  EXPECT_EQ(rec.count(), 1u);
  ASSERT_EQ(rec.wait_for(2, milliseconds(10000)), 2u);
  std::this_thread::sleep_for(milliseconds(1700));
  EXPECT_EQ(rec.count(), 2u);  // the burst was one trailing event, not one per write

  std::lock_guard lock(rec.mutex);
  for (const auto& [name, payload] : rec.events) {
    EXPECT_EQ(name, "ledger-changed");
    ASSERT_TRUE(payload.is_string());
    EXPECT_TRUE(common::parse_rfc3339(payload.get<std::string>()).has_value());
  }
  EXPECT_FALSE(store::read_snapshot_cache());
  EXPECT_GE(store::change_counter(), counter + 2);
}

TEST(DataDirWatcher, LogWritesAndTempFilesGiveNoEvent) {
  testing::TempHome home;
  Recorder rec;
  fs::create_directories(home.data_dir() / "logs");
  auto watcher = DataDirWatcher::start(home.data_dir(), rec.sink(), {milliseconds(50)});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(common::append_file(home.data_dir() / "logs" / "crash.log", "line\n"));
  ASSERT_TRUE(common::append_file(home.data_dir() / "projects.json.tmp", "[]"));
  fs::create_directories(home.data_dir() / "logs" / "nested");
  ASSERT_TRUE(common::append_file(home.data_dir() / "logs" / "nested" / "x.log", "line\n"));
  EXPECT_EQ(rec.wait_for(1, milliseconds(600)), 0u);
  // A real change still comes through, also in a folder created after the start.
  fs::create_directories(home.data_dir() / "inbox");
  ASSERT_TRUE(common::append_file(home.data_dir() / "inbox" / "p.todos.md", "x"));
  EXPECT_GE(rec.wait_for(1, milliseconds(5000)), 1u);
}

TEST(DataDirWatcher, ALineWrittenThroughAReplacedLedgerReachesTheLiveOne) {
  testing::TempHome home;
  const fs::path ledger = home.data_dir() / "ledger.jsonl";
  ASSERT_TRUE(common::append_file(ledger, "{\"id\":\"a\",\"summary\":\"one\"}\n{\"id\":\"b\"}\n"));
  // An agent that opened the ledger before the rewrite and keeps writing through it.
  FILE* agent = std::fopen(ledger.c_str(), "a");
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(store::delete_ledger_entry("b"));
  Recorder rec;
  auto watcher = DataDirWatcher::start(home.data_dir(), rec.sink(), {milliseconds(50)});
  ASSERT_TRUE(watcher) << watcher.error();
  std::fputs("{\"id\":\"late\"}\n", agent);
  std::fclose(agent);
  // The write itself is into a file with no name; any change in the folder moves it over.
  ASSERT_TRUE(common::append_file(home.data_dir() / "inbox.md", "x"));
  ASSERT_GE(rec.wait_for(1, milliseconds(5000)), 1u);
  const std::string text = testing::read_text(ledger);
  EXPECT_NE(text.find("{\"id\":\"late\"}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"b\""), std::string::npos);
}

TEST(DataDirWatcher, AFolderThatCannotBeWatchedFailsTheStartWithItsText) {
  testing::TempDir dir;
  Recorder rec;
  auto watcher = DataDirWatcher::start(dir.path() / "missing", rec.sink());
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error(), "监听账本目录失败：No such file or directory");
}

}  // namespace
}  // namespace palimar::app
