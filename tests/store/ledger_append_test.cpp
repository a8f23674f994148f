// Our appends behind other writers' unfinished lines, and on a disk that fills up.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "store/ledger.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

using testing::read_text;
using testing::write_text;

// Each test gets its own temporary home, so the helpers can be static and still share one ledger
// through ledger_path(). append plays our program, and agent_writes plays a foreign writer that
// takes no lock.
class LedgerAppendTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.data_dir(); }
  static Result<std::string> append(const std::string& id) {
    LedgerEntry e;
    e.id = id;
    return append_ledger_entry(e);
  }
  // Opens without O_CREAT, so the ledger must already exist. A failed ASSERT leaves this helper
  // alone, not the test that called it.
  static void agent_writes(const std::string& bytes) {
    const int fd = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  static std::string line(const std::string& id) {
    return "{\"id\":\"" + id + "\",\"kind\":\"agent_record\"}\n";
  }
  // The file's lines, ours shown by its id alone.
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string text = read_text(ledger_path());
    for (size_t at = 0; at < text.size();) {
      size_t lf = text.find('\n', at);
      const bool ended = lf != std::string::npos;
      if (!ended) lf = text.size();
      std::string l = text.substr(at, lf - at);
      // Both marks are needed: our writer puts out an empty agent field, while the agent lines
      // here have none. Generated fields such as the timestamp would make the full text
      // unpredictable.
      if (l.find("\"id\":\"ours\"") != std::string::npos &&
          l.find("\"agent\":\"\"") != std::string::npos)
        l = "ours";
      out.push_back(ended ? l : l + "<no LF>");
      // For an unended last line lf was set to the text's size, so this steps past the end and
      // stops the loop.
      at = lf + 1;
    }
    return out;
  }

  testing::TempHome home_;
};

TEST_F(LedgerAppendTest, OursWaitsForTheEndOfALineBeingWritten) {
  write_text(ledger_path(), line("a") + "{\"id\":\"agent\",");
  // The pause lets our append find the half line first. Had it not waited, "ours" would land
  // between the two pieces and the expected list would differ.
  std::thread agent([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    agent_writes("\"kind\":\"agent_record\"}\n");
  });
  const auto r = append("ours");
  agent.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"{\"id\":\"a\",\"kind\":\"agent_record\"}",
                                      "{\"id\":\"agent\",\"kind\":\"agent_record\"}", "ours"}));
}

TEST_F(LedgerAppendTest, ALineThatNeverEndsStaysOneDamagedLineApartFromOurs) {
  write_text(ledger_path(), line("a") + "{\"id\":\"agent\",");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(append("ours").ok());
  // With no writer finishing the line, the append gives up waiting after roughly a second and ends
  // the fragment with a line feed of its own, so ours starts on a fresh line.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(lines(), (std::vector<std::string>{"{\"id\":\"a\",\"kind\":\"agent_record\"}",
                                               "{\"id\":\"agent\",", "ours"}));
  // The rest arriving late is a line of its own too, and ours is still whole.
  agent_writes("\"kind\":\"agent_record\"}\n");
  // Neither half of the agent's line parses alone, so read_ledger leaves both out and returns just
  // the two whole entries.
  std::vector<std::string> ids;
  for (const auto& e : *read_ledger()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ours"}));
}

TEST_F(LedgerAppendTest, ALastLineThatIsWholeButUnendedDoesNotHoldUsUp) {
  write_text(ledger_path(), "{\"id\":\"a\"}");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(append("ours").ok());
  // The missing line feed alone is no reason to wait: the text already reads as a whole object.
  // The 500 ms bound lies well under the 900 ms wait for a broken line.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(lines(), (std::vector<std::string>{"{\"id\":\"a\"}", "ours"}));
}

// A small disk of its own: a tmpfs over the data folder in a mount namespace of a child
// process, so nothing outside the test sees it and nothing stays mounted.
TEST_F(LedgerAppendTest, AFailedAppendOnAFullDiskLeavesTheLedgerAsItWas) {
  const std::string dir = data_dir().string();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // Reports through the pipe and leaves by _exit, so the forked copy runs none of the parent's
    // test teardown. Code 77 means the system won't allow the setup and becomes a skip; the other
    // codes are failures.
    auto say = [&](const std::string& text, int code) {
      (void)!::write(report[1], text.data(), text.size());
      ::_exit(code);
    };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root can make a mount namespace directly; any other user needs a new user namespace with it
    // to be allowed to mount.
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
      say(std::string("no mount namespace: ") + std::strerror(errno), 77);
    if (uid != 0) {
      // Our own ids inside the new user namespace, so the files stay ours.
      write_text("/proc/self/setgroups", "deny");
      write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
      // The kernel takes an unprivileged gid map only once setgroups is denied, so that write has
      // to come first.
      write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // Mounts are made private before the tmpfs goes on, or it could propagate back to the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      say(std::string("cannot mount a tmpfs: ") + std::strerror(errno), 77);
    std::string seed;
    while (seed.size() < 602) seed += "{\"id\":\"s" + std::to_string(seed.size()) + "\"}\n";
    write_text(ledger_path(), seed);
    // Fill the disk, then free two pages: the append below gets part of its way.
    const int filler = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    off_t filled = 0;
    while (::write(filler, block.data(), block.size()) > 0) filled += 4096;
    if (filled < 8192 || ::ftruncate(filler, filled - 8192) != 0) say("cannot fill the disk", 2);
    ::close(filler);
    LedgerEntry big;
    big.id = "big";
    // 20480 bytes can't fit: with 4096-byte pages there are 8192 freed bytes plus some 3.5 KB left
    // in the ledger's own page.
    big.message = std::string(20 * 1024, 'x');
    const auto r = append_ledger_entry(big);
    if (r.ok()) say("the append answered ok", 3);
    if (r.error() != "写入账本失败：No space left on device") say("error: " + r.error(), 4);
    const std::string after = read_text(ledger_path());
    if (after != seed) say("ledger grew to " + std::to_string(after.size()) + " bytes", 5);
    // Once there is room again the next append goes through whole.
    ::unlink((dir + "/filler").c_str());
    // The message alone is 20480 bytes, so a whole line must add more than that.
    if (!append_ledger_entry(big).ok() || read_text(ledger_path()).size() <= seed.size() + 20480)
      say("the append after freeing space failed", 6);
    ::_exit(0);
  }
  ::close(report[1]);
  // The read loop ends when the last write end closes, which is why the parent closed its own copy
  // first.
  std::string told;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) told.append(buf, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << told;
  EXPECT_EQ(WEXITSTATUS(status), 0) << told;
}

}  // namespace
}  // namespace palimar::store
