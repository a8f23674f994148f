#include "platform/file_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {
namespace fs = std::filesystem;
using palimar::testing::write_text;

class Seen {
 public:
  FileWatcher::Callback callback() {
    return [this](const WatchEvent& e) {
      std::lock_guard lock(mu_);
      if (!e.error) paths_.insert(e.path.string());
      cv_.notify_all();
    };
  }
  bool wait_for(const fs::path& p) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return paths_.count(p.string()) > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> paths_;
};

TEST(FileWatcher, SeesChangesInExistingAndNewFolders) {
  palimar::testing::TempDir dir;
  fs::create_directories(dir.path() / "injected/backups");
  Seen seen;
  auto watcher = FileWatcher::create(seen.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_recursive(dir.path()));

  write_text(dir.path() / "ledger.jsonl", "{}\n");
  EXPECT_TRUE(seen.wait_for(dir.path() / "ledger.jsonl"));
  write_text(dir.path() / "injected/backups/a.bak", "x");
  EXPECT_TRUE(seen.wait_for(dir.path() / "injected/backups/a.bak"));

  // A folder made after the watch started is watched too, down to its own new children.
  fs::create_directories(dir.path() / "skills/new");
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  write_text(dir.path() / "skills/new/SKILL.md", "# s");
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills/new/SKILL.md"));
}

TEST(FileWatcher, MissingRootIsAnError) {
  auto watcher = FileWatcher::create(nullptr);
  ASSERT_TRUE(watcher);
  EXPECT_FALSE((*watcher)->watch_recursive("/nonexistent/palimar-watch"));
}

}  // namespace
}  // namespace palimar::platform
