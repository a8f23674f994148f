/*
 * Exercises how starts that share a lock file settle on one running instance and pass it their
 * arguments. The result of acquire is checked in two steps: the outer value says whether the call
 * worked, and the inner pointer is set for the instance that runs and empty for a start that
 * handed over. Most cases play both starts inside one process, with Inbox collecting what the
 * listener receives. The last case forks real processes and judges them by their exit codes and by
 * a count the winner writes to disk.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;

// Collects what reaches a first instance.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<InstanceMessage> seen;

  SingleInstance::Handler handler() {
    return [this](InstanceMessage m) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(m));
      cv.notify_all();
    };
  }
  // Waits for a running total, not for n new messages: after wait_for(1), the next message needs
  // wait_for(2). The predicate is tested before sleeping, so a message that came earlier still
  // counts, and false means 10 seconds passed without enough of them.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
};

TEST(SingleInstance, SecondStartHandsOverArgumentsAndCwd) {
  palimar::testing::TempDir dir;
  const auto lock = dir.path() / "data" / "palimar.lock";
  const auto sock = dir.path() / "palimar.sock";
  auto first = SingleInstance::acquire(lock, sock, {{"norvane"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  Inbox inbox;
  (*first)->listen(inbox.handler());

  auto second = SingleInstance::acquire(lock, sock,
                                        {{"/usr/bin/norvane", "--flag", "中文"}, "/home/ann/shop"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);  // delivered, not listening
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.seen[0].args, (std::vector<std::string>{"/usr/bin/norvane", "--flag", "中文"}));
  EXPECT_EQ(inbox.seen[0].cwd, "/home/ann/shop");
}

TEST(SingleInstance, LockNotSocketDecidesWhoRuns) {
  palimar::testing::TempDir dir;
  const auto lock = dir.path() / "data" / "palimar.lock";
  auto first = SingleInstance::acquire(lock, dir.path() / "run-a" / "palimar.sock", {{"a"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  Inbox inbox;
  (*first)->listen(inbox.handler());

  // Another runtime folder: a socket path of its own, yet the same data directory.
  auto second = SingleInstance::acquire(lock, dir.path() / "run-b" / "palimar.sock", {{"b"}, "/"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.seen[0].args, std::vector<std::string>{"b"});
  // The second start left nothing at its own socket path, so its message reached the first
  // instance although the two were given different paths.
  EXPECT_FALSE(fs::exists(dir.path() / "run-b" / "palimar.sock"));

  // Another data directory sharing the runtime folder runs beside it and leaves its socket.
  auto other = SingleInstance::acquire(dir.path() / "data2" / "palimar.lock",
                                       dir.path() / "run-a" / "palimar.sock", {{"other"}, "/"});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(*other);
  // This start comes after the other data directory asked for the same run-a socket path, so its
  // delivery shows that the first instance can still be reached.
  auto third = SingleInstance::acquire(lock, dir.path() / "run-c" / "palimar.sock", {{"c"}, "/"});
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(*third);
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.seen[1].args, std::vector<std::string>{"c"});
}

TEST(SingleInstance, StaleFilesAreTakenOverAndTheLockEndsWithTheInstance) {
  palimar::testing::TempDir dir;
  const auto lock = dir.path() / "palimar.lock";
  const auto sock = dir.path() / "palimar.sock";
  // Neither leftover belongs to a live process: an ordinary file sits where the socket goes, and
  // the lock file names a socket that does not exist. Their mere presence must not make the start
  // count as a second one.
  palimar::testing::write_text(sock, "left behind");
  palimar::testing::write_text(lock, dir.path().string() + "/gone.sock\n");
  auto first = SingleInstance::acquire(lock, sock, {{"norvane"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  // Destroys the instance while the result variable stays in scope, so the next acquire in this
  // same process finds the lock released.
  first->reset();
  EXPECT_FALSE(fs::exists(sock));
  auto again = SingleInstance::acquire(lock, sock, {{"norvane"}, "/"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
}

TEST(SingleInstance, SocketPathTooLongFailsAndFreesTheLock) {
  palimar::testing::TempDir dir;
  const auto lock = dir.path() / "palimar.lock";
  // A Unix socket address on Linux holds 108 bytes of path, and this one folder name already takes
  // 120.
  const auto too_long = dir.path() / std::string(120, 'r') / "palimar.sock";
  auto refused = SingleInstance::acquire(lock, too_long, {{"norvane"}, "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "单实例套接字路径过长");
  auto next = SingleInstance::acquire(lock, dir.path() / "palimar.sock", {{"norvane"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

// Real processes, started together, each with a runtime folder of its own: exactly one
// runs, and every other one hands its arguments to it.
TEST(SingleInstance, ConcurrentStartsLeaveOneRunning) {
  palimar::testing::TempDir dir;
  const auto lock = dir.path() / "data" / "palimar.lock";
  const auto stop = dir.path() / "stop";
  constexpr size_t kStarts = 8;
  std::vector<pid_t> pending;
  // Nothing is ever written to this pipe. Each child blocks in read until every copy of the write
  // end is closed, which is why a child first closes the copy it inherited; one left open would
  // keep all of them waiting.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  for (size_t i = 0; i < kStarts; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      (void)!::read(gate[0], &go, 1);  // all start at once when the gate closes
      const auto mine = dir.path() / ("run-" + std::to_string(i)) / "palimar.sock";
      auto got = SingleInstance::acquire(lock, mine, {{"start-" + std::to_string(i)}, "/"});
      // The exit code is the child's whole report: 3 for an error, 0 for a hand-over, 10 for the
      // one that ran. Using _exit skips destructors, so a child does not run the clean-up of the
      // TempDir it shares with the parent.
      if (!got) ::_exit(3);
      if (!*got) ::_exit(0);  // handed over
      std::mutex mu;
      std::vector<std::string> heard;
      (*got)->listen([&](InstanceMessage m) {
        std::lock_guard lock_heard(mu);
        heard.push_back(m.args.at(0));
      });
      while (!fs::exists(stop)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The last hand-over's message is handled just after its sender got the answer.
      for (int wait = 0; wait < 250; ++wait) {
        std::lock_guard lock_heard(mu);
        if (heard.size() >= kStarts - 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      {
        std::lock_guard lock_heard(mu);
        std::ofstream(dir.path() / "heard") << heard.size() << "\n";
      }
      // Must be explicit, because _exit would not run the instance's destructor.
      got->reset();
      ::_exit(10);  // ran as the first
    }
    pending.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);

  // Hand-overs end on their own; the runner stays until the stop file appears.
  int handed = 0, failed = 0, ran = 0;
  size_t ended = 0;
  // Collects at most one child and returns true if it did. With WNOHANG, waitpid gives 0 for a
  // child still running and the loop moves on; with flags 0 it blocks on the first pending one.
  // Returning right after the erase matters, since the erase invalidates the iterator.
  auto reap = [&](int flags) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      int status = 0;
      if (::waitpid(*it, &status, flags) != *it) continue;
      pending.erase(it);
      ++ended;
      // A child ended by a signal becomes -1 and so counts as failed, as does code 3.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      (code == 0 ? handed : code == 10 ? ran : failed) += 1;
      return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for 7 of the 8 children, since the winner cannot end before the stop file exists. The
  // 30-second limit lets the test go on to write that file even when fewer have ended.
  while (ended < kStarts - 1 && std::chrono::steady_clock::now() < until)
    if (!reap(WNOHANG)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  palimar::testing::write_text(stop, "");
  while (ended < kStarts && reap(0)) {
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(handed, kStarts - 1);
  EXPECT_EQ(ran, 1);
  std::ifstream in(dir.path() / "heard");
  // Stays -1 if the winner never wrote its count, which cannot be mistaken for a real one.
  int heard = -1;
  in >> heard;
  EXPECT_EQ(heard, kStarts - 1);
}

}  // namespace
}  // namespace palimar::platform
