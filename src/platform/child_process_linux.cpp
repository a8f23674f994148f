/*
 * Runs one child through spawn_child and keeps its id, pipes and exit status in the handle. wait
 * and wait_for reap the child and set `reaped_`; from then on the waits, the exit test and the
 * kills answer from the stored state, because the kernel may give the id to another process.
 * has_exited looks without reaping, so kills stay possible after it.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "common/file_io.h"
#include "platform/process_spawn.h"
#include "platform/process_tree.h"

namespace palimar::platform {

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
  SpawnRequest request;
  request.argv = options.argv;
  request.cwd = options.cwd;
  request.env = options.env;
  request.stdin_pipe = true;
  request.new_session = true;
  auto spawned = spawn_child(request);
  PALIMAR_TRY(spawned);
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = spawned->pid;
  child->in_ = std::move(spawned->in);
  child->out_ = std::move(spawned->out);
  child->err_ = std::move(spawned->err);
  return child;
}

ChildProcess::~ChildProcess() {
  // The kill must come before the wait, which would otherwise block until the child ended by
  // itself.
  if (reaped_ || pid_ <= 0) return;
  (void)kill_tree();
  (void)wait();
}

Result<bool> ChildProcess::has_exited() {
  if (reaped_) return true;
  // Zeroed because WNOHANG has nothing to report for a running child: si_pid stays 0 and the
  // comparison below is false.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return make_error(common::errno_text(errno));
  return info.si_pid == pid_;
}

namespace {
ChildExit exit_of(int status) {
  ChildExit e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.term_signal = WTERMSIG(status);
  return e;
}
}  // namespace

ChildExit ChildProcess::wait() {
  if (reaped_) return exit_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set even when waitpid fails; the stored exit then keeps its defaults, exit_code -1 and
  // term_signal 0.
  reaped_ = true;
  if (r == pid_) exit_ = exit_of(status);
  return exit_;
}

std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (reaped_) return exit_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      exit_ = exit_of(status);
      return exit_;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;  // not our child any more: nothing left to wait for
      return exit_;
    }
    // Tested after the poll, so a zero limit still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The sleeps go 1, 2, 4, 8, 16, 32 ms and stay at 32, which is no longer below 20.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

Status ChildProcess::kill() {
  if (reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return make_error(common::errno_text(errno));
  return {};
}

Status ChildProcess::kill_tree() {
  if (reaped_) return {};
  Status s = kill_process_tree(pid_);
  // The child leads its own session and group; members reparented to init when their
  // parent died are no longer descendants but still in the group.
  ::kill(-pid_, SIGKILL);
  if (!s.ok() && ::kill(pid_, 0) != 0) return {};  // already gone
  return s;
}

}  // namespace palimar::platform
