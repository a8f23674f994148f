// Long-running children: the exit test that does not reap, the kills (one process and a
// whole tree), the line reader's limit and its give-up predicate.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace {

using namespace palimar::platform;
using namespace std::chrono_literals;

// Running, that is: a zombie waiting for its reaper has ended.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

std::unique_ptr<ChildProcess> start_sh(const std::string& script) {
  auto c = ChildProcess::start({{"/bin/sh", "-c", script}, std::nullopt, {}});
  EXPECT_TRUE(c.ok()) << c.error();
  return c ? std::move(*c) : nullptr;
}

TEST(ChildProcess, PipesSessionAndExitTestWithoutReaping) {
  auto c = start_sh("read x; echo \"got $x\"; echo oops >&2; exit 7");
  ASSERT_TRUE(c);
  EXPECT_EQ(::getsid(c->pid()), c->pid());  // leads a session of its own
  auto in = c->take_stdin();
  ASSERT_TRUE(write_all_no_sigpipe(in.get(), "hello\n").ok());
  in.reset();
  auto out = c->take_stdout();
  auto err = c->take_stderr();
  LineReader r(out.get(), 100);
  std::string line;
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "got hello");
  EXPECT_EQ(r.next(line), LineReader::Status::kEnd);
  LineReader e(err.get(), 100);
  ASSERT_EQ(e.next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "oops");
  // The exit test leaves the zombie in place: the id stays ours until the wait.
  for (int i = 0; i < 200 && !*c->has_exited(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*c->has_exited());
  EXPECT_TRUE(*c->has_exited());
  EXPECT_EQ(c->wait().exit_code, 7);
}

TEST(ChildProcess, StartErrorsAndNoInheritedDescriptors) {
  auto missing = ChildProcess::start({{"no-such-program-xyz"}, std::nullopt, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-program-xyz"), std::string::npos);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec on purpose
  auto c = start_sh("ls /proc/self/fd | wc -l");
  ASSERT_TRUE(c);
  auto out = c->take_stdout();
  LineReader r(out.get(), 100);
  std::string line;
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  // 0, 1, 2 and the folder ls reads.
  EXPECT_EQ(std::stoi(line), 4);
  c->wait();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ChildProcess, KillTreeEndsGrandchildrenThatHoldThePipe) {
  auto c = start_sh("sleep 30 & echo $!; wait");
  ASSERT_TRUE(c);
  auto out = c->take_stdout();
  LineReader r(out.get(), 100);
  std::string line;
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  const pid_t grandchild = std::stoi(line);
  EXPECT_TRUE(alive(grandchild));
  ASSERT_TRUE(c->kill_tree().ok());
  EXPECT_EQ(r.next(line), LineReader::Status::kEnd);  // nobody holds the pipe any more
  EXPECT_EQ(c->wait().term_signal, SIGKILL);
  for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(ChildProcess, KillEndsOnlyTheChildAndWaitForIsBounded) {
  auto c = start_sh("sleep 30");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->wait_for(20ms).has_value());
  ASSERT_TRUE(c->kill().ok());
  auto ended = c->wait_for(5000ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->term_signal, SIGKILL);
  EXPECT_TRUE(c->kill().ok());  // after the reap: nothing to do
}

TEST(ProcessTree, RefusesIdsThatAreNotAChildsTree) {
  for (const char* bad : {"", "0", "1", "-5", "12a", "1 2", "9999999999"}) {
    EXPECT_FALSE(kill_process_tree(std::string_view(bad)).ok()) << bad;
  }
  EXPECT_FALSE(kill_process_tree(std::to_string(::getpid())).ok());
  EXPECT_FALSE(kill_process_tree(::getpgrp()).ok());
  EXPECT_TRUE(alive(::getpid()));
}

TEST(LineReader, LongLinesAreSkippedWholeAndEndingsStripped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([w = fds[1]] {
    std::string data =
        "one\r\n" + std::string(200000, 'x') + "\ntwo\n" + std::string(11, 'y') + "\n" + "tail";
    (void)write_all_no_sigpipe(w, data);
    ::close(w);
  });
  LineReader r(fds[0], 10);
  std::string line;
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(r.next(line), LineReader::Status::kTooLong);
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(r.next(line), LineReader::Status::kTooLong);
  ASSERT_EQ(r.next(line), LineReader::Status::kLine);
  EXPECT_EQ(line, "tail");
  EXPECT_EQ(r.next(line), LineReader::Status::kEnd);
  writer.join();
  ::close(fds[0]);
}

TEST(LineReader, GivesUpWhenThePredicateSaysSo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int asked = 0;
  LineReader r(
      fds[0], 100, [&] { return ++asked < 3; }, 5ms);
  std::string line;
  EXPECT_EQ(r.next(line), LineReader::Status::kEnd);
  EXPECT_EQ(asked, 3);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WriteNoSigpipe, ClosedReaderIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto s = write_all_no_sigpipe(fds[1], "data");
  EXPECT_FALSE(s.ok());
  ::close(fds[1]);
}

}  // namespace
