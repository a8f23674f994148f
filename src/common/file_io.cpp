/*
 * Reads whole files or bounded prefixes, and replaces files by writing a temporary sibling and
 * renaming it over the target. The sibling's name carries the writer's pid, which links the two
 * halves of the code: temp_suffix builds the name for write_file_atomic, and the cleanup parses it
 * back to judge whether the writer still runs. The functions that write data to a path share
 * write_all_fd and hold an OwnWrite for that path until they return.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/own_writes.h"

namespace palimar::common {
namespace {

// The pid comes first because temp_file_pid reads it back. The atomic counter separates calls
// within one process, and the random part makes a clash with leftovers of a reused pid unlikely.
std::string temp_suffix() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(rng() % 1000000);
}

// The pid in "<name>.tmp-<pid>-<n>-<r>", or 0 when the name is not one of ours.
pid_t temp_file_pid(std::string_view name) {
  // rfind takes the last marker, so a target whose own name contains ".tmp-" still parses. For
  // "a.json.tmp-4321-0-77" the marker is at 6, rest becomes "4321-0-77" and the answer is 4321.
  const size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = name.substr(at + 5);
  uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t digits = 0;
    // Nineteen digits fit in 64 bits, so the sum cannot overflow; a twentieth stays in rest and
    // fails the check that follows.
    while (digits < rest.size() && digits < 19 && rest[digits] >= '0' && rest[digits] <= '9') {
      parts[i] = parts[i] * 10 + static_cast<uint64_t>(rest[digits] - '0');
      ++digits;
    }
    if (digits == 0) return 0;
    rest.remove_prefix(digits);
    if (i < 2) {
      if (!rest.starts_with('-')) return 0;
      rest.remove_prefix(1);
    }
  }
  // A zero or oversized pid counts as no match: kill reads 0 and negative values as process
  // groups, and the bound keeps the cast positive.
  if (!rest.empty() || parts[0] == 0 || parts[0] > 0x7fffffff) return 0;
  return static_cast<pid_t>(parts[0]);
}

// When a running process started, in seconds since the epoch (to the second at best), or
// nothing when the system does not say.
std::optional<double> process_start(pid_t pid) {
  auto text = read_regular_file_prefix("/proc/" + std::to_string(pid) + "/stat", 4096);
  auto boot = read_regular_file_prefix("/proc/stat", size_t{1} << 20);
  if (!text || !boot) return std::nullopt;
  // The command name in parentheses may hold anything; the fields follow the last ')'.
  const size_t close = text->rfind(')');
  const size_t btime = boot->find("\nbtime ");
  if (close == std::string::npos || btime == std::string::npos) return std::nullopt;
  const char* p = text->c_str() + close + 1;
  // Field 22 (starttime) is the 20th after the name.
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(p, &end, 10);
  if (end == p) return std::nullopt;
  // starttime counts clock ticks since boot: 250000 ticks at 100 per second are 2500 seconds,
  // which are then added to the boot time.
  const double since_boot =
      static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::strtod(boot->c_str() + btime + 7, nullptr) + since_boot;
}

// Errs towards keeping the file: a kill refused with EPERM still proves that a process exists, and
// an unknown start time answers false. With a last write at 1000, a start at 1001.5 is not enough,
// one at 1003 is.
bool writer_gone(pid_t pid, const struct stat& st) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::optional<double> started = process_start(pid);
  // The boot time is whole seconds, so the start may read up to a second early.
  return started && *started > static_cast<double>(st.st_mtim.tv_sec) + 2;
}

}  // namespace

size_t remove_stale_temp_files(const std::vector<fs::path>& dirs) {
  size_t removed = 0;
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const pid_t pid = temp_file_pid(it->path().filename().string());
      if (pid == 0) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (writer_gone(pid, st) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

// On an error part of the data may already be written; write_file_atomic then drops its temp file,
// while append_file leaves that part in place.
Status write_all_fd(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = ::strerror_r(err, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("error ") + std::to_string(err);
}

FileRead read_file_state(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return {ReadState::kMissing, {}, errno_text(err)};
    return {ReadState::kFailed, {}, errno_text(err)};
  }
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {ReadState::kFailed, {}, errno_text(EISDIR)};
  }
  // The size is only a hint: the loop reads until end of file, so a file that grows or reports
  // size 0 is still read to its end.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return {ReadState::kFailed, {}, errno_text(err)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {ReadState::kOk, std::move(data), {}};
}

Result<std::string> read_file(const fs::path& path) {
  FileRead r = read_file_state(path);
  if (r.state != ReadState::kOk) return make_error(r.error);
  return std::move(r.data);
}

std::optional<std::string> read_regular_file_prefix(const fs::path& path, size_t max_bytes,
                                                    bool follow_link) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[16384];
  while (data.size() < max_bytes) {
    const size_t want = std::min(sizeof buf, max_bytes - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The order carries the guarantee: contents and mode are set and synced before the rename, so the
// target's name leads to either the old file or the complete new one. The first error is the one
// reported, and close runs in either case.
Status write_file_atomic(const fs::path& path, std::string_view data, fs::perms new_mode) {
  const OwnWrite ours(path);
  mode_t mode = static_cast<mode_t>(new_mode);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const fs::path tmp = path.string() + temp_suffix();
  // O_EXCL refuses a name that already exists, and 0600 keeps the contents private until fchmod
  // sets the final mode, which the umask does not trim.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(errno_text(errno));
  Status s = write_all_fd(fd, data);
  if (s && ::fchmod(fd, mode) != 0) s = make_error(errno_text(errno));
  if (s && ::fsync(fd) != 0) s = make_error(errno_text(errno));
  if (::close(fd) != 0 && s) s = make_error(errno_text(errno));
  if (s && ::rename(tmp.c_str(), path.c_str()) != 0) s = make_error(errno_text(errno));
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The rename has already taken effect, so a folder that cannot be opened or synced does not turn
  // the result into a failure.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status write_file_atomic_through_link(const fs::path& path, std::string_view data) {
  const OwnWrite ours(path);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // canonical follows the whole chain of links, which puts the temp file beside the real file,
    // in the folder where the rename has to happen.
    const fs::path target = fs::canonical(path, ec);
    if (!ec) return write_file_atomic(target, data);
  }
  return write_file_atomic(path, data);
}

Status append_file(const fs::path& path, std::string_view data) {
  const OwnWrite ours(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(errno_text(errno));
  Status s = write_all_fd(fd, data);
  if (::close(fd) != 0 && s) s = make_error(errno_text(errno));
  return s;
}

Status rename_replacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(errno_text(errno));
  return {};
}

}  // namespace palimar::common
