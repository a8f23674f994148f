#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

using namespace std::chrono_literals;
using palimar::testing::TempDir;
using palimar::testing::write_text;

void make_executable(const fs::path& p, const std::string& text) {
  write_text(p, text);
  fs::permissions(p, fs::perms(0755));
}

TEST(RunProcess, DrainsLargeOutputOnBothPipesTogether) {
  // stderr is filled first: a reader that waited for stdout to end would stall the child.
  ProcessOptions o;
  o.argv = {
      "/bin/sh", "-c",
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2500000 /dev/zero | tr '\\0' o; exit 3"};
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->out.size(), 2500000u);
  EXPECT_EQ(r->err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(r->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->succeeded());
}

TEST(RunProcess, WritesInputThenClosesIt) {
  ProcessOptions o;
  o.argv = {"cat"};
  o.stdin_data = std::string(1 << 20, 'x') + "end";
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, *o.stdin_data);
  EXPECT_TRUE(r->succeeded());

  // Without input the child reads end-of-file at once instead of waiting for us.
  ProcessOptions none;
  none.argv = {"cat"};
  none.timeout = 10s;
  auto r2 = run_process(none);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->out, "");
  EXPECT_FALSE(r2->timed_out);
}

TEST(RunProcess, ChildThatStopsReadingInputDoesNotHurtUs) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "exit 0"};
  o.stdin_data = std::string(8 << 20, 'x');
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  ProcessOptions o;
  o.argv = {"printf", "%s|", "a b", "$(touch pwned)", "'\"", ";ls"};
  TempDir dir;
  o.cwd = dir.path();
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "a b|$(touch pwned)|'\"|;ls|");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(RunProcess, WorkingFolderAndEnvironmentAdditions) {
  TempDir dir;
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "pwd; printf '%s\\n' \"$PALIMAR_T1\" \"$HOME\""};
  o.cwd = dir.path();
  o.env = {{"PALIMAR_T1", "one"}, {"HOME", "/nowhere"}};
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, fs::canonical(dir.path()).string() + "\none\n/nowhere\n");

  // Programs that read their folder from PWD see the child's folder, not ours; a PWD the
  // caller sets is kept.
  ProcessOptions p;
  p.argv = {"/usr/bin/printenv", "PWD"};
  p.cwd = dir.path();
  auto pwd = run_process(p);
  ASSERT_TRUE(pwd.ok()) << pwd.error();
  EXPECT_EQ(pwd->out, dir.path().string() + "\n");
  p.env = {{"PWD", "/given"}};
  EXPECT_EQ(run_process(p)->out, "/given\n");

  o.cwd = dir.path() / "missing";
  auto bad = run_process(o);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("missing"), std::string::npos);
}

TEST(RunProcess, MissingProgramsAreErrorsWithTheirName) {
  ProcessOptions o;
  o.argv = {"palimar-no-such-program-xyz"};
  auto r = run_process(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot run `palimar-no-such-program-xyz`: program not found on PATH");

  o.argv = {"/nonexistent/dir/tool"};
  auto r2 = run_process(o);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "cannot run `/nonexistent/dir/tool`: No such file or directory");

  TempDir dir;
  write_text(dir.path() / "plain", "not a program");
  o.argv = {(dir.path() / "plain").string()};
  auto r3 = run_process(o);
  ASSERT_FALSE(r3.ok());
  EXPECT_NE(r3.error().find("Permission denied"), std::string::npos);

  // An executable file the kernel cannot run reports the exec failure.
  make_executable(dir.path() / "garbage", std::string("\x7f"
                                                      "ELF\x01\x01garbage",
                                                      12));
  o.argv = {(dir.path() / "garbage").string()};
  auto r4 = run_process(o);
  ASSERT_FALSE(r4.ok());
  EXPECT_NE(r4.error().find("cannot run `"), std::string::npos);
}

// Whether the process ends within a few seconds. It is not our child, so it cannot be
// waited for; its pidfd becomes readable when it exits.
bool process_gone(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, 4000);
  ::close(fd);
  return r == 1;
}

TEST(RunProcess, TimeOutEndsTheWholeTree) {
  TempDir dir;
  auto pidfile = dir.path() / "grandchild.pid";
  ProcessOptions o;
  // The grandchild keeps the output pipes open, so the run only ends through the time-out.
  o.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > \"$1\"; wait", "sh", pidfile.string()};
  o.timeout = 300ms;
  o.kill_grace = 200ms;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGTERM);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(RunProcess, TimeOutEscalatesToKillWhenTermIsIgnored) {
  TempDir dir;
  auto pidfile = dir.path() / "grandchild.pid";
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo $! > \"$1\"; wait; wait", "sh",
            pidfile.string()};
  o.timeout = 300ms;
  o.kill_grace = 200ms;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGKILL);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(RunProcess, OutputBeyondTheCapIsReadAndDropped) {
  ProcessOptions o;
  o.argv = {"head", "-c", "1000000", "/dev/zero"};
  o.max_output = 1000;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->exit_code, 0);
}

// What a descriptor of this process refers to, as /proc shows it to the child.
std::string fd_target(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(RunProcess, ChildInheritsNoDescriptorOfOurs) {
  // Descriptors opened without close-on-exec, as libraries and listening sockets can be:
  // a file, a pipe and a listening socket on 127.0.0.1.
  TempDir dir;
  write_text(dir.path() / "marker", "x");
  int file = ::open((dir.path() / "marker").c_str(), O_RDONLY);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_GE(file, 0);
  const std::vector<std::string> ours = {fd_target(file), fd_target(pipe_ends[0]),
                                         fd_target(pipe_ends[1]), fd_target(listener)};

  ProcessOptions o;
  o.argv = {"find", "/proc/self/fd/", "-mindepth", "1", "-maxdepth", "1", "-printf", "%f %l\n"};
  auto r = run_process(o);
  for (int fd : {file, pipe_ends[0], pipe_ends[1], listener}) ::close(fd);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->succeeded()) << r->err;

  std::map<int, std::string> listed;
  std::istringstream lines(r->out);
  std::string line;
  while (std::getline(lines, line)) {
    auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    listed[std::stoi(line.substr(0, space))] = line.substr(space + 1);
  }
  ASSERT_TRUE(listed.count(0) && listed.count(1) && listed.count(2)) << r->out;
  EXPECT_EQ(listed[0], "/dev/null");
  EXPECT_TRUE(listed[1].starts_with("pipe:")) << listed[1];
  EXPECT_TRUE(listed[2].starts_with("pipe:")) << listed[2];
  for (const auto& [fd, target] : listed) {
    for (const std::string& mine : ours) EXPECT_NE(target, mine) << "descriptor " << fd;
    // Beyond the standard streams only the folders find opens itself (where it started
    // and the one it lists, gone by now).
    if (fd > 2) {
      EXPECT_TRUE(target.starts_with("/proc/") || fs::is_directory(target)) << fd << " " << target;
    }
  }
}

TEST(RunProcess, ChildStartsInItsOwnGroupWithNoSignalBlockedOrIgnored) {
  // The calling thread blocks a signal and the process ignores SIGPIPE, as a server
  // thread does; the child starts with neither.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  ProcessOptions o;
  o.argv = {"/bin/sh", "-c",
            "echo $$; cut -d' ' -f5 /proc/$$/stat; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"};
  auto r = run_process(o);
  ::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  std::istringstream lines(r->out);
  std::string pid, group, blocked, ignored;
  std::getline(lines, pid);
  std::getline(lines, group);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, std::to_string(::getpgrp()));
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << ignored;
  const unsigned long long ignored_mask = std::stoull(ignored.substr(8), nullptr, 16);
  EXPECT_EQ(ignored_mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST(RunProcess, NewSessionLeadsItsOwnSessionAndGroup) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "echo $$; cut -d' ' -f5,6 /proc/$$/stat"};
  o.new_session = true;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  std::istringstream lines(r->out);
  std::string pid, group_and_session;
  std::getline(lines, pid);
  std::getline(lines, group_and_session);
  EXPECT_EQ(group_and_session, pid + " " + pid);
  EXPECT_TRUE(r->succeeded());
}

TEST(RunProcess, StandardStreamsAreRightWhenOursAreClosed) {
  // With our own 0 and 1 closed, the pipes the layer makes take those numbers; the child
  // must still read its input on 0 and write its output on 1.
  int saved_in = ::dup(0), saved_out = ::dup(1);
  ASSERT_GE(saved_in, 0);
  ASSERT_GE(saved_out, 0);
  ::close(0);
  ::close(1);
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "cat; echo err >&2"};
  o.stdin_data = "input";
  auto r = run_process(o);
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "input");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->succeeded());
}

TEST(FindExecutable, OnlyAbsoluteFoldersAndExecutableRegularFiles) {
  TempDir a, b;
  make_executable(b.path() / "tool", "#!/bin/sh\n");
  write_text(a.path() / "tool", "not executable");
  fs::create_directory(a.path() / "dirtool");
  fs::permissions(a.path() / "dirtool", fs::perms(0755));
  std::string path = a.path().string() + "::relative:" + b.path().string();
  EXPECT_EQ(find_executable("tool", path), b.path() / "tool");
  EXPECT_EQ(find_executable("dirtool", path), std::nullopt);
  EXPECT_EQ(find_executable("nothing", path), std::nullopt);
  EXPECT_EQ(find_executable((b.path() / "tool").string(), ""), b.path() / "tool");
  EXPECT_EQ(find_executable("", path), std::nullopt);

  // A program in the current folder is not found through an empty PATH entry.
  auto old = fs::current_path();
  fs::current_path(b.path());
  EXPECT_EQ(find_executable("tool", ":" + a.path().string()), std::nullopt);
  fs::current_path(old);
}

}  // namespace
}  // namespace palimar::platform
