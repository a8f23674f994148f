#include "work/inbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;
namespace fs = std::filesystem;

TEST_F(WorkTest, InboxListsUnfinishedTodosAndIsRemovedWhenNoneAreLeft) {
  todo("a", "2025-01-01T01:00:00Z");
  todo("b", "2025-01-01T02:00:00Z");
  todo("c", "2025-01-01T03:00:00Z");
  todo("x", "2025-01-01T03:00:00Z", "App");  // another case: another project
  line(
      R"({"id":"m","type":"todo","timestamp":"2025-01-01T04:00:00Z","project":"app","summary":"two\nlines"})");
  update("a", "doing", "2025-01-01T05:00:00Z");
  update("c", "done", "2025-01-01T05:00:00Z");
  update("m", "failed", "2025-01-01T05:00:00Z");
  const auto path = todo_inbox_path("app");
  ASSERT_TRUE(write_todo_inbox("app", derive_todos()));
  const std::string want =
      "# app · 当前待办\n\n- [!] (todo:m) two lines\n- [~] (todo:a) do a\n- [ ] (todo:b) do b\n"
      "\n完成后请按契约追加 todo_update，status 为 done；开始处理时写 doing。\n";
  EXPECT_EQ(palimar::testing::read_text(path), want);

  // Unchanged text: the file is not replaced.
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(write_todo_inbox("app", derive_todos()));
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Equal inode numbers show that no new file was put in place of the old one; comparing the text
  // alone could not tell.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // c was done already. x is still open, but it belongs to "App" and does not keep this file
  // alive.
  for (const char* id : {"a", "b", "m"}) update(id, "done", "2025-01-02T00:00:00Z");
  ASSERT_TRUE(write_todo_inbox("app", derive_todos()));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(WorkTest, ResultFilesAreReadAsTheAgentsWriteThem) {
  struct Case {
    const char* text;
    bool ingested;
    // This and the two fields after it are compared only when ingested is true.
    const char* status;
    const char* agent;
    const char* summary;
  };
  // A status given as text must be exactly "done" or "failed". One that is missing or not text
  // counts as done, even when the JSON is an array or null. A missing agent becomes "Agent".
  // Broken JSON and a leading byte-order mark are refused.
  const Case cases[] = {
      {R"({"status":"done","summary":"ok"})", true, "done", "Agent", "ok"},
      {R"({"status":"failed"})", true, "failed", "Agent", ""},
      {R"({"status":"doing"})", false, "", "", ""},
      {R"({"status":"DONE"})", false, "", "", ""},
      {"{}", true, "done", "Agent", ""},
      {"[]", true, "done", "Agent", ""},
      {"null", true, "done", "Agent", ""},
      {R"({"status":3,"summary":"s","agent":"codex"})", true, "done", "codex", "s"},
      {"\xEF\xBB\xBF{}", false, "", "", ""},
      {"{", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_todo_result(c.text);
    ASSERT_EQ(r.has_value(), c.ingested) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->status, c.status) << c.text;
    EXPECT_EQ(r->agent, c.agent) << c.text;
    EXPECT_EQ(r->summary, c.summary) << c.text;
  }
}

TEST_F(WorkTest, IngestingAResultWritesTheLedgerAndTheStateAndRemovesTheFile) {
  todo("t1", "2025-01-01T01:00:00Z");
  std::string summary;
  for (int i = 0; i < 100; ++i) summary += "完";
  const auto file = app_dir_ / ".palimar/todo-t1.json";
  palimar::testing::write_text(file, R"({"status":"done","summary":")" + summary + "\"}");
  ASSERT_TRUE(ingest_todo_result("t1", app_dir_.string(), "app"));
  EXPECT_FALSE(fs::exists(file));
  const auto ledger = store::read_ledger();
  ASSERT_EQ(ledger->size(), 3u);
  EXPECT_EQ((*ledger)[1].kind, "todo_update");
  EXPECT_EQ((*ledger)[1].agent, "Agent");
  EXPECT_EQ((*ledger)[1].summary, summary);
  EXPECT_EQ((*ledger)[1].todo_id, "t1");
  EXPECT_EQ((*ledger)[2].kind, "agent_record");
  EXPECT_EQ(common::count_code_points((*ledger)[2].summary), 80u);
  EXPECT_EQ(ledger_text().find("ruduzered"), std::string::npos);
  EXPECT_EQ(derive_todos()[0].status, "done");
  EXPECT_FALSE(ingest_todo_result("t1", app_dir_.string(), "app"));  // nothing left

  // Only spaces: no agent_record.
  palimar::testing::write_text(file, R"({"status":"failed","summary":"   "})");
  ASSERT_TRUE(ingest_todo_result("t1", app_dir_.string(), "app"));
  EXPECT_EQ(store::read_ledger()->size(), 4u);
  EXPECT_EQ(load_todo_states().at("t1").last_error, "");

  // A failure the agent explains is the todo's reason, and counts as a failed attempt.
  palimar::testing::write_text(file, R"({"status":"failed","summary":" 依赖装不上 "})");
  ASSERT_TRUE(ingest_todo_result("t1", app_dir_.string(), "app"));
  const TodoState failed = load_todo_states().at("t1");
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.last_error, "依赖装不上");
  // Two failed results have been merged by now, but the one with the blank summary is not in this
  // count.
  EXPECT_EQ(failed.attempts, 1u);
  EXPECT_EQ(derive_todos()[0].last_error, "依赖装不上");
}

TEST_F(WorkTest, ResultFilesThatAreNotPlainSmallFilesStay) {
  const auto dir = app_dir_ / ".palimar";
  fs::create_directories(dir);
  // The content is a valid result, so the link alone is the reason for refusing it.
  palimar::testing::write_text(home_.path() / "elsewhere.json", R"({"status":"done"})");
  fs::create_symlink(home_.path() / "elsewhere.json", dir / "todo-link.json");
  fs::create_directory(dir / "todo-dir.json");
  // Also valid JSON with an accepted status; only its size, just over 1 MiB, stands against it.
  palimar::testing::write_text(
      dir / "todo-big.json", R"({"status":"done","summary":")" + std::string(1 << 20, 'x') + "\"}");
  palimar::testing::write_text(dir / "todo-bad.json", R"({"status":"later"})");
  for (const char* id : {"link", "dir", "big", "bad", "../todo-bad", "a\nb"})
    EXPECT_FALSE(ingest_todo_result(id, app_dir_.string(), "app")) << id;
  EXPECT_TRUE(fs::exists(dir / "todo-link.json"));
  EXPECT_TRUE(fs::exists(dir / "todo-bad.json"));
  EXPECT_TRUE(fs::exists(home_.path() / "elsewhere.json"));
  // A refused result must not leave even a partial trace in the ledger.
  EXPECT_EQ(ledger_text(), "");
}

// Keeps the folder's entries as they are for one scope: by its write bit for a user, and
// for root (whom the write bit does not stop) by the file system's immutable flag.
class FrozenFolder {
 public:
  // Failing to freeze does not throw: frozen() stays false and the test decides what to do. The
  // user branch leaves fd_ at -1, which is how the destructor knows what to undo.
  explicit FrozenFolder(const fs::path& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms(0555));
      frozen_ = true;
      return;
    }
    fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // The present flags are read first so that one bit is added and the others are kept.
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    frozen_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Undoes only what the constructor achieved, and closes the descriptor even when setting the
  // flag failed. While the flag is set, not even root can delete the folder's entries.
  ~FrozenFolder() {
    if (fd_ >= 0) {
      int flags = 0;
      if (frozen_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd_);
    } else if (frozen_) {
      fs::permissions(dir_, fs::perms(0755));
    }
  }
  // A copy would close the same descriptor and lift the freeze a second time.
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;
  bool frozen() const { return frozen_; }

 private:
  fs::path dir_;
  int fd_ = -1;
  bool frozen_ = false;
};

TEST_F(WorkTest, AResultThatCannotBeRemovedIsMergedOnlyOnce) {
  const auto dir = app_dir_ / ".palimar";
  palimar::testing::write_text(dir / "todo-t.json", R"({"status":"done"})");
  {
    FrozenFolder frozen(dir);
    if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot make the folder immutable";
    std::error_code ec;
    // Proves the freeze works; if the file could be removed, the calls below would show nothing.
    ASSERT_FALSE(fs::remove(dir / "todo-t.json", ec)) << "the folder is still writable";
    // The merge succeeds although the file stays. The second call meets the same file again and
    // must recognise it as already merged.
    EXPECT_TRUE(ingest_todo_result("t", app_dir_.string(), "app"));
    EXPECT_FALSE(ingest_todo_result("t", app_dir_.string(), "app"));
    EXPECT_TRUE(fs::exists(dir / "todo-t.json"));
  }
  EXPECT_EQ(store::read_ledger()->size(), 1u);
}

}  // namespace
}  // namespace palimar::work
