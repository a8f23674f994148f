#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/process_spawn.h"

extern char** environ;

namespace palimar::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

using Fd = common::UniqueFd;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

// Moves a descriptor to a number above 2 (keeping close-on-exec) when it sits on one of
// the standard numbers.
bool move_above_stdio(Fd& fd) {
  if (fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd = Fd(moved);
  return true;
}

// The spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  SpawnSetup() {
    attr_ok = ::posix_spawnattr_init(&attr) == 0;
    actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ready() const { return attr_ok && actions_ok; }
};

// Our environment without the names no child inherits, with the caller's additions in
// place of the inherited values. A child started in another folder gets that folder as
// PWD: programs that take their folder from PWD (as a shell would give it) would
// otherwise see ours.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& given,
    const std::vector<std::string>& unset, const std::optional<fs::path>& cwd) {
  std::vector<std::pair<std::string, std::string>> extra = given;
  if (cwd &&
      std::none_of(extra.begin(), extra.end(), [](const auto& kv) { return kv.first == "PWD"; })) {
    std::error_code ec;
    const fs::path folder = fs::absolute(*cwd, ec).lexically_normal();
    if (!ec) extra.emplace_back("PWD", folder.string());
  }
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : extra) {
      if (k == name) replaced = true;
    }
    for (std::string_view n : kNeverInherited) {
      if (n == name) replaced = true;
    }
    for (const auto& n : unset) {
      if (n == name) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

void append_capped(std::string& dest, bool& truncated, const char* data, size_t n, size_t cap) {
  size_t room = dest.size() < cap ? cap - dest.size() : 0;
  if (n > room) truncated = true;
  dest.append(data, std::min(n, room));
}

}  // namespace

// Writes to the child's input without letting a closed pipe raise SIGPIPE in our process:
// the signal is blocked for this thread during the write and a pending one is consumed.
ssize_t write_no_sigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return w;
}

Status write_all_no_sigpipe(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write_no_sigpipe(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return make_error(common::errno_text(errno));
    }
    done += static_cast<size_t>(w);
  }
  return {};
}

std::optional<fs::path> find_executable(std::string_view name,
                                        std::optional<std::string_view> path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path p{std::string(name)};
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  std::string path_value;
  if (path_list) {
    path_value = std::string(*path_list);
  } else if (const char* env = std::getenv("PATH")) {
    path_value = env;
  } else {
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string_view dir(path_value.data() + start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv.front().empty()) {
    return make_error("cannot run a program: no program given");
  }
  const std::string& program = request.argv.front();
  std::optional<std::string> path;
  if (const char* p = std::getenv("PATH")) path = p;
  for (const auto& [k, v] : request.env) {
    if (k == "PATH") path = v;
  }
  auto resolved = find_executable(program, path);
  if (!resolved) {
    if (program.find('/') != std::string::npos) {
      std::error_code ec;
      if (!fs::exists(program, ec)) {
        return make_error("cannot run `" + program + "`: " + common::errno_text(ENOENT));
      }
      return make_error("cannot run `" + program + "`: " + common::errno_text(EACCES));
    }
    return make_error("cannot run `" + program + "`: program not found on PATH");
  }
  if (request.cwd) {
    std::error_code ec;
    if (!fs::is_directory(*request.cwd, ec)) {
      return make_error("cannot run `" + program + "`: working folder " + request.cwd->string() +
                        " does not exist");
    }
  }

  std::string exe = resolved->string();
  std::vector<std::string> env_strings =
      child_environment(request.env, request.unset_env, request.cwd);
  std::vector<char*> argv_ptrs;
  for (const auto& a : request.argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const auto& e : env_strings) env_ptrs.push_back(const_cast<char*>(e.c_str()));
  env_ptrs.push_back(nullptr);

  auto failed = [&](int e) {
    return make_error("cannot run `" + program + "`: " + common::errno_text(e));
  };
  SpawnedChild child;
  Fd out_w, err_w, in_r;
  if (!make_pipe(child.out, out_w) || !make_pipe(child.err, err_w)) return failed(errno);
  if (request.stdin_pipe) {
    if (!make_pipe(in_r, child.in)) return failed(errno);
  } else {
    in_r = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid()) return failed(errno);
  }
  // The child's ends are moved onto 0, 1 and 2 one after another; one that already sat
  // on a standard number (ours closed) would be overwritten by an earlier move.
  for (Fd* fd : {&in_r, &out_w, &err_w}) {
    if (!move_above_stdio(*fd)) return failed(errno);
  }

  // posix_spawn starts the child without copying our address space (the child shares it
  // until exec), so a start costs the same from a large, multi-threaded program as from a
  // small one. Everything the child does before exec is one of the actions below.
  SpawnSetup setup;
  if (!setup.ready()) return failed(ENOMEM);
  // Its own process group, so the whole tree can be signalled at once; no signal blocked,
  // and a broken pipe ends it as it would end any program.
  sigset_t none, pipe_set;
  sigemptyset(&none);
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // A session leader already leads its own group (and may not be moved into another).
  const short group_flag = request.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  int rc = ::posix_spawnattr_setflags(&setup.attr,
                                      group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0 && !request.new_session) rc = ::posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &pipe_set);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
  if (rc == 0 && request.cwd)
    rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd->c_str());
  // No descriptor of ours reaches the child, whether or not it was opened close-on-exec
  // (a listening socket inherited by a long-lived child would keep its port). glibc does
  // this with close_range in the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc != 0) return failed(rc);

  // A failure in the child before or at exec (folder, exec format, permission) comes back
  // here as the error number; no child is left running then.
  rc = ::posix_spawn(&child.pid, exe.c_str(), &setup.actions, &setup.attr, argv_ptrs.data(),
                     env_ptrs.data());
  if (rc != 0) return failed(rc);
  return child;
}

Result<ProcessResult> run_process(const ProcessOptions& options) {
  SpawnRequest request;
  request.argv = options.argv;
  request.cwd = options.cwd;
  request.env = options.env;
  request.unset_env = options.unset_env;
  request.stdin_pipe = options.stdin_data.has_value();
  request.new_session = options.new_session;
  auto spawned = spawn_child(request);
  PALIMAR_TRY(spawned);
  const pid_t pid = spawned->pid;
  Fd out_r = std::move(spawned->out);
  Fd err_r = std::move(spawned->err);
  Fd in_w = std::move(spawned->in);
  const auto started = Clock::now();

  ProcessResult result;
  const std::string& input = options.stdin_data ? *options.stdin_data : std::string();
  size_t input_pos = 0;
  if (in_w.valid()) {
    ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    if (input.empty()) in_w.reset();
  }

  bool exited = false;
  int wait_status = 0;
  auto reap = [&](bool block) {
    if (exited) return;
    int st;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      exited = true;
      wait_status = st;
    }
  };

  const auto deadline = started + options.timeout;
  std::optional<Clock::time_point> kill_at;  // when SIGKILL follows the SIGTERM
  bool killed = false;
  char buf[65536];

  while (out_r.valid() || err_r.valid() || in_w.valid()) {
    auto now = Clock::now();
    if (!result.timed_out && now >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGTERM);
      kill_at = now + options.kill_grace;
      in_w.reset();
    }
    if (kill_at && !killed && now >= *kill_at) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    if (killed) {
      // The group is gone or going; pipes held by processes that escaped the group are
      // not waited for.
      reap(false);
      if (exited) break;
    }
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r.valid()) {
      fds[n] = {out_r.get(), POLLIN, 0};
      out_i = n++;
    }
    if (err_r.valid()) {
      fds[n] = {err_r.get(), POLLIN, 0};
      err_i = n++;
    }
    if (in_w.valid()) {
      fds[n] = {in_w.get(), POLLOUT, 0};
      in_i = n++;
    }
    auto next = kill_at ? (killed ? now + std::chrono::milliseconds(50) : *kill_at) : deadline;
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    if (wait_ms < 0) wait_ms = 0;
    int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(wait_ms + 1, 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Fd& fd, std::string& dest, bool& truncated) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        append_capped(dest, truncated, buf, static_cast<size_t>(r), options.max_output);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out_i, out_r, result.out, result.out_truncated);
    drain(err_i, err_r, result.err, result.err_truncated);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write_no_sigpipe(in_w.get(), input.data() + input_pos, input.size() - input_pos);
      if (w > 0) {
        input_pos += static_cast<size_t>(w);
        if (input_pos >= input.size()) in_w.reset();
      } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
        in_w.reset();  // the child stopped reading
      }
    }
  }

  // The pipes are closed; the child may still be running (it closed its outputs). Wait
  // for it within what is left of the time-out, then end its group.
  while (!exited) {
    reap(false);
    if (exited) break;
    auto now = Clock::now();
    if (!result.timed_out && now >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGTERM);
      kill_at = now + options.kill_grace;
    }
    if (kill_at && !killed && now >= *kill_at) {
      ::kill(-pid, SIGKILL);
      killed = true;
      reap(true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result.timed_out) {
    // Members of the group that outlived the child.
    ::kill(-pid, SIGKILL);
  }

  if (WIFEXITED(wait_status)) {
    result.exit_code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.term_signal = WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace palimar::platform

namespace palimar::platform {

Result<int> start_detached(const std::vector<std::string>& argv, int stdin_fd,
                           const std::optional<fs::path>& cwd, const EnvironmentChange& env) {
  if (argv.empty() || argv.front().find('/') == std::string::npos) {
    return make_error("cannot start a program: no program path given");
  }
  const std::string& program = argv.front();
  auto failed = [&](int e) {
    return make_error("cannot run `" + program + "`: " + common::errno_text(e));
  };
  Fd in, null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_out.valid()) return failed(errno);
  if (stdin_fd >= 0) {
    in = Fd(::fcntl(stdin_fd, F_DUPFD_CLOEXEC, 3));
  } else {
    in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  if (!in.valid() || !move_above_stdio(in) || !move_above_stdio(null_out)) return failed(errno);
  std::vector<char*> argv_ptrs;
  for (const auto& a : argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  const std::vector<std::string> env_strings = child_environment(env.set, env.unset, cwd);
  std::vector<char*> env_ptrs;
  for (const auto& e : env_strings) env_ptrs.push_back(const_cast<char*>(e.c_str()));
  env_ptrs.push_back(nullptr);
  SpawnSetup setup;
  if (!setup.ready()) return failed(ENOMEM);
  sigset_t none, pipe_set;
  sigemptyset(&none);
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  int rc = ::posix_spawnattr_setflags(
      &setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &pipe_set);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, in.get(), 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, null_out.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, null_out.get(), 2);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && cwd) rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, cwd->c_str());
  if (rc != 0) return failed(rc);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv_ptrs.data(),
                     env_ptrs.data());
  if (rc != 0) return failed(rc);
  // A child that ends while we still run would otherwise stay a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace palimar::platform
