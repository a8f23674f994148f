#pragma once
// Child processes. A program is started from an argument vector, never through a shell,
// so no text a caller passes can change what runs. Both output pipes are drained together
// (a child that fills one while we wait on the other cannot stall), every run has a
// time-out, and on time-out the child's whole process group is ended: SIGTERM first,
// SIGKILL after a grace period. The child inherits no descriptor of ours beyond its three
// standard streams, and its start does not copy our address space, so it costs the same
// however large this program grows.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace palimar::platform {

namespace fs = std::filesystem;

// Secrets of this program that no child inherits from our environment: the assistant's
// key, the gateway's report token and the push permission of the guarded push. A child
// that needs one gets it through `env`.
inline constexpr std::string_view kNeverInherited[] = {"PALIMAR_API_KEY", "PALIMAR_REPORT_TOKEN",
                                                       "PALIMAR_ALLOW_PUSH"};

struct ProcessOptions {
  // argv[0] is the program: a path when it holds a "/", otherwise a name looked up on PATH
  // (the child's PATH when `env` sets one). Must not be empty.
  std::vector<std::string> argv;
  // The child's working folder; none keeps ours.
  std::optional<fs::path> cwd;
  // Variables set for the child on top of our environment (a name given here replaces
  // the inherited value).
  std::vector<std::pair<std::string, std::string>> env;
  // Inherited variables the child does not get, on top of kNeverInherited. A name that
  // `env` sets is still set.
  std::vector<std::string> unset_env;
  // Written to the child's standard input, which is then closed. None gives the child
  // /dev/null as its input.
  std::optional<std::string> stdin_data;
  // From start to the end of the child and of its pipes. The process group is ended
  // when it passes.
  std::chrono::milliseconds timeout{30000};
  // Time between SIGTERM and SIGKILL.
  std::chrono::milliseconds kill_grace{2000};
  // Bytes kept per stream; the rest is still read (so the child never blocks) but dropped.
  size_t max_output = size_t{64} << 20;
  // The child leads a session of its own, so it has no controlling terminal and cannot
  // read from or stop on ours (it still leads its own process group).
  bool new_session = false;
};

struct ProcessResult {
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  // The exit status when the child ended by itself with exit(); -1 otherwise.
  int exit_code = -1;
  // The signal that ended the child, 0 when it exited.
  int term_signal = 0;
  // The time-out passed and the process group was ended.
  bool timed_out = false;

  bool succeeded() const { return !timed_out && term_signal == 0 && exit_code == 0; }
};

// Runs the child to its end. An error only when the child could not be started (program
// not found, not executable, bad folder); a non-zero exit or a time-out is a result.
// Blocks the calling thread; safe from any thread.
Result<ProcessResult> run_process(const ProcessOptions& options);

// Changes to our environment for a child that is not run through ProcessOptions:
// variables set on top of it (replacing inherited values) and inherited ones left out.
// kNeverInherited is left out in any case.
struct EnvironmentChange {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
};

// Starts a program that outlives us: in a session of its own, its output to /dev/null,
// its standard input the descriptor `stdin_fd` (/dev/null when negative), and nothing
// else of ours. We do not wait for it; it is reaped in the background should it end
// first. Answers its process id, or why it could not start. `cwd`, when given, is the
// folder it starts in.
Result<int> start_detached(const std::vector<std::string>& argv, int stdin_fd = -1,
                           const std::optional<fs::path>& cwd = std::nullopt,
                           const EnvironmentChange& env = {});

// The full path of the executable `name` would run as: for a name holding "/", that path
// when it is an executable regular file; otherwise the first match in the folders of
// `path_list` (":"-separated; our PATH when none). Empty and relative PATH entries are
// skipped, so the current folder is never searched by accident.
std::optional<fs::path> find_executable(std::string_view name,
                                        std::optional<std::string_view> path_list = std::nullopt);

// One write(2) to a pipe whose reader may have gone away: a closed reader gives -1 with
// errno EPIPE instead of raising SIGPIPE in this process. Safe from any thread.
ssize_t write_no_sigpipe(int fd, const char* data, size_t n);
// Writes all of `data` (blocking), retrying short writes and EINTR. An error with the
// system's text when the reader is gone or the write fails.
Status write_all_no_sigpipe(int fd, std::string_view data);

}  // namespace palimar::platform
