#pragma once
// A long-running child program with its three standard streams as pipes: an agent that
// streams a reply, or one kept resident between messages. It comes through the same spawn
// as run_process, leads a session of its own (no controlling terminal), and inherits no
// descriptor of ours. Readers take the pipes out and read them on their own threads; the
// handle itself is for the exit test, the wait and the kills, and is not locked: owners
// that share it put it behind their own mutex.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace palimar::platform {

struct ChildOptions {
  // argv[0]: a path, or a name looked up on PATH (the child's when `env` sets it).
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  // Set on top of our environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// How a child ended: the exit status, or the signal that ended it.
struct ChildExit {
  int exit_code = -1;
  int term_signal = 0;
};

class ChildProcess {
 public:
  // An error (with the system's reason) when the program cannot be started.
  static Result<std::unique_ptr<ChildProcess>> start(const ChildOptions& options);

  // Ends the whole tree and reaps the child when it is still running, so no process and
  // no zombie outlives the handle.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Each pipe can be taken once; later calls give an invalid descriptor.
  common::UniqueFd take_stdin() { return std::move(in_); }
  common::UniqueFd take_stdout() { return std::move(out_); }
  common::UniqueFd take_stderr() { return std::move(err_); }

  // Whether the child has ended, without reaping it (so its id stays valid for kills).
  // An error only when the system cannot tell.
  Result<bool> has_exited();
  // Reaps the child, waiting for it. Later calls answer the same.
  ChildExit wait();
  // Reaps the child when it ends within `limit`; none when it is still running then.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit);
  // SIGKILL to the child alone. Nothing after it has been reaped.
  Status kill();
  // The child and every descendant (kill_process_tree), then its process group for
  // members that were reparented away. Nothing after it has been reaped.
  Status kill_tree();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  ChildExit exit_;
  common::UniqueFd in_, out_, err_;
};

}  // namespace palimar::platform
