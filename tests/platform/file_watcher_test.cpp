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
  // The file is written at once, before the watcher can have taken hold of the new
  // folders: it is reported all the same.
  fs::create_directories(dir.path() / "skills/new/deeper");
  write_text(dir.path() / "skills/new/SKILL.md", "# s");
  write_text(dir.path() / "skills/new/deeper/notes.md", "n");
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills"));
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills/new/SKILL.md"));
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills/new/deeper/notes.md"));

  // Once reported, the new folders are watched: a later change in them is seen.
  write_text(dir.path() / "skills/new/deeper/later.md", "l");
  EXPECT_TRUE(seen.wait_for(dir.path() / "skills/new/deeper/later.md"));
}

TEST(FileWatcher, MissingRootIsAnError) {
  auto watcher = FileWatcher::create(nullptr);
  ASSERT_TRUE(watcher);
  EXPECT_FALSE((*watcher)->watch_recursive("/nonexistent/palimar-watch"));
}

}  // namespace
}  // namespace palimar::platform
