/*
 * Runs the file helpers on real files and checks the contents, the permission bits and the names
 * left in the folder. Each test makes its own TempDir, so they do not meet on disk, but two of
 * them change the umask, which belongs to the whole process, and then set it back. Comparing a
 * complete folder listing from names_in is what reveals a leftover temp file. Failures come back
 * as results carrying the system's error text.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/temp_home.h"

namespace palimar::common {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Lists files and folders alike, hidden ones included. Directory order is unspecified, so the
// names are sorted to compare with a fixed list. The iterator throws if the folder cannot be
// opened.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps the permission and special bits: 0100644 becomes 0644. If
// stat fails, the zeroed struct gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteFileAtomic, NewFileGetsTheGivenModeWhateverTheUmask) {
  TempDir dir;
  // Under this mask a file created with 0644 would end up as 0600. The checks on a.json therefore
  // pass only if the mode is also set apart from creation.
  const mode_t old_mask = ::umask(077);
  ASSERT_TRUE(write_file_atomic(dir.path() / "a.json", "{}").ok());
  ASSERT_TRUE(write_file_atomic(dir.path() / "b.json", "x", fs::perms(0600)).ok());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir.path() / "a.json"), 0644u);
  EXPECT_EQ(mode_of(dir.path() / "b.json"), 0600u);
  EXPECT_EQ(read_text(dir.path() / "a.json"), "{}");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(WriteFileAtomic, ReplacingKeepsTheExistingMode) {
  TempDir dir;
  // With 0444 the old file cannot be opened for writing by an ordinary user. Replacing by rename
  // still works, as that needs write permission on the folder and not on the file.
  for (mode_t mode : {0600u, 0640u, 0755u, 0444u}) {
    SCOPED_TRACE(mode);
    const fs::path p = dir.path() / "state.json";
    fs::remove(p);
    // Written before the chmod, since 0444 would keep an ordinary user from writing. The text is
    // longer than its replacement, so a file overwritten in place without truncation would show an
    // old tail.
    write_text(p, "old contents that are longer");
    ::chmod(p.c_str(), mode);
    ASSERT_TRUE(write_file_atomic(p, std::string("new\0", 4)).ok());
    EXPECT_EQ(mode_of(p), mode);
    EXPECT_EQ(read_text(p), std::string("new\0", 4));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteFileAtomic, FailureLeavesNoTempFileAndTheTargetUntouched) {
  TempDir dir;
  // The folder does not exist.
  auto s = write_file_atomic(dir.path() / "missing" / "a.json", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The target is a folder with contents: the rename fails after the temp file was written.
  write_text(dir.path() / "target" / "inner", "keep");
  s = write_file_atomic(dir.path() / "target", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_text(dir.path() / "target" / "inner"), "keep");
}

// What a crash between the write and the rename leaves behind: temp files of a process that
// is gone, or of one whose pid has since gone to a process started after the file.
TEST(RemoveStaleTempFiles, RemovesOnlyTempFilesWhoseWriterIsGone) {
  TempDir a, b;
  // Gives a pid whose process has surely ended. The waitpid matters: until it is reaped, a
  // finished child still counts as an existing process. The child leaves by _exit so that it does
  // not run the exit handlers it inherited from the test program.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), me = std::to_string(::getpid());

  // A temp name ends in ".tmp-", a pid and two numbers. The names with no such ending, with "x"
  // for a number or with one number too few must stay, even where they carry the dead pid.
  const std::vector<std::string> names{"config.json.tmp-" + dead + "-0-123",
                                       "todos.json.tmp-" + dead + "-7-9",
                                       "config.json.tmp-" + me + "-1-5",
                                       "config.json.tmp-" + me + "-2-6",
                                       "config.json.tmp",
                                       "ledger.jsonl.tmp",
                                       "notes.tmp-" + dead + "-x-1",
                                       "a.tmp-" + dead + "-1",
                                       "config.json"};
  for (const std::string& name : names) write_text(a.path() / name, "x");
  write_text(b.path() / ("projects.json.tmp-" + dead + "-3-4"), "x");
  // The name fits the pattern, but this is a folder, and it must still be there afterwards.
  fs::create_directories(a.path() / ("dir.tmp-" + dead + "-1-1"));
  // Written long before this process started: that writer was another with our pid.
  struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  // Must follow the write, which stamps the file with the current time. The array holds the access
  // time and then the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (a.path() / ("config.json.tmp-" + me + "-2-6")).c_str(), old, 0),
            0);

  // The four are the two files of the dead pid in a, the backdated one with our own pid, and the
  // one in b. The folder that does not exist adds nothing and does not stop the sweep.
  EXPECT_EQ(remove_stale_temp_files({a.path(), b.path(), a.path() / "missing"}), 4u);
  EXPECT_EQ(names_in(a.path()),
            (std::vector<std::string>{"a.tmp-" + dead + "-1", "config.json", "config.json.tmp",
                                      "config.json.tmp-" + me + "-1-5", "dir.tmp-" + dead + "-1-1",
                                      "ledger.jsonl.tmp", "notes.tmp-" + dead + "-x-1"}));
  EXPECT_TRUE(names_in(b.path()).empty());
}

TEST(ReadFileState, TellsMissingFromFailedAndKeepsEveryByte) {
  TempDir dir;
  const FileRead missing = read_file_state(dir.path() / "nope");
  EXPECT_EQ(missing.state, ReadState::kMissing);

  // On Linux a folder can be opened for reading and it is the read that fails, so an error may
  // come after a successful open. It must not be taken for a missing or an empty file.
  const FileRead folder = read_file_state(dir.path());
  EXPECT_EQ(folder.state, ReadState::kFailed);
  EXPECT_EQ(folder.error, "Is a directory");

  std::string bytes(200000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. NUL, line ends and 0xff
  // all have to survive the read.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_text(dir.path() / "big", bytes);
  const FileRead big = read_file_state(dir.path() / "big");
  EXPECT_EQ(big.state, ReadState::kOk);
  EXPECT_EQ(big.data, bytes);

  EXPECT_EQ(read_file(dir.path() / "nope").error(), "No such file or directory");
  EXPECT_EQ(*read_file(dir.path() / "big"), bytes);
}

TEST(AppendFile, CreatesTheFileButNotItsFolder) {
  TempDir dir;
  const fs::path p = dir.path() / "log.txt";
  // The mode checked below can depend on the umask, so it is fixed at 022. Only the first append
  // creates the file, and the mask can be restored before the second.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(append_file(p, "a\n").ok());
  ::umask(old_mask);
  ASSERT_TRUE(append_file(p, "b\n").ok());
  EXPECT_EQ(read_text(p), "a\nb\n");
  EXPECT_EQ(mode_of(p), 0644u);
  EXPECT_FALSE(append_file(dir.path() / "no" / "log.txt", "x").ok());
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// The source name vanishes and its contents take over the target name, so one file remains out of
// two.
TEST(RenameReplacing, ReplacesAFileOfThatName) {
  TempDir dir;
  write_text(dir.path() / "config.json", "new");
  write_text(dir.path() / "config.broken-1", "old");
  ASSERT_TRUE(rename_replacing(dir.path() / "config.json", dir.path() / "config.broken-1").ok());
  EXPECT_EQ(read_text(dir.path() / "config.broken-1"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.broken-1"});
  EXPECT_EQ(rename_replacing(dir.path() / "gone", dir.path() / "x").error(),
            "No such file or directory");
}

}  // namespace
}  // namespace palimar::common
