// Putting whole lines behind the ledger's end while agents append to it without our lock,
// some of them a line in several pieces. A line of ours must never land inside one of
// theirs: when the file ends in an unfinished line, ours waits for its end; when a piece of
// theirs slips in between our look at the end and our write, the rest of their line is
// moved in front of ours once it has arrived. Only bytes behind the file's end ever move
// under an agent, and those are ours.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "store/ledger_entry_reader.h"
#include "store/ledger_file.h"

namespace palimar::store::detail {
namespace {

using std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::microseconds(250);

int64_t size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool pread_exact(int fd, char* into, size_t len, int64_t at) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, into + got, len - got, static_cast<off_t>(at) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_exact(int fd, std::string_view bytes, int64_t at) {
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(at) + put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

// Where the line that holds byte `at - 1` starts, looking back at most `limit` bytes;
// -1 when no LF is that close.
int64_t line_start_before(int fd, int64_t at, int64_t limit) {
  std::string buf;
  int64_t from = at;
  while (from > 0 && at - from < limit) {
    const int64_t step = std::min<int64_t>({4096, from, limit - (at - from)});
    buf.resize(static_cast<size_t>(step));
    if (!pread_exact(fd, buf.data(), buf.size(), from - step)) return -1;
    const size_t lf = buf.rfind('\n');
    if (lf != std::string::npos) return from - step + static_cast<int64_t>(lf) + 1;
    from -= step;
  }
  return from == 0 ? 0 : -1;
}

// The offset just past the first LF at or after `from`, waiting for one up to `wait` as
// long as the file keeps growing or has not sat still for long; -1 when none came.
int64_t wait_for_line_end(int fd, int64_t from, std::chrono::milliseconds wait) {
  const auto deadline = steady_clock::now() + wait;
  int64_t scanned = from;
  std::string buf;
  while (true) {
    const int64_t size = size_of(fd);
    if (size < 0) return -1;
    while (scanned < size) {
      buf.resize(static_cast<size_t>(std::min<int64_t>(size - scanned, 1 << 16)));
      if (!pread_exact(fd, buf.data(), buf.size(), scanned)) return -1;
      const size_t lf = buf.find('\n');
      if (lf != std::string::npos) return scanned + static_cast<int64_t>(lf) + 1;
      scanned += static_cast<int64_t>(buf.size());
    }
    if (steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(kPoll);
  }
}

// Whether the unfinished last line from `start` to `end` already reads as a whole entry:
// a file someone ended without its LF, not a writer halfway through a line.
bool tail_reads_whole(int fd, int64_t start, int64_t end) {
  if (end - start > (int64_t{1} << 20)) return false;
  std::string tail(static_cast<size_t>(end - start), '\0');
  if (!pread_exact(fd, tail.data(), tail.size(), start)) return false;
  std::string_view t = common::trim(tail);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return !t.empty() && common::is_valid_utf8(t) && read_entry_text(t, true).ok();
}

// A descriptor of the same file without O_APPEND, for putting bytes back in place (a
// positioned write through an O_APPEND descriptor goes to the end regardless).
common::UniqueFd positioned(int fd) {
  return common::UniqueFd(
      ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC));
}

// Undoes a write of ours that did not complete: the file goes back to its length before
// it when nothing came after it, else our bytes become blanks, which every reader skips.
void undo_partial(int fd, int64_t start, int64_t end) {
  if (end <= start) return;
  if (size_of(fd) == end && ::ftruncate(fd, static_cast<off_t>(start)) == 0) return;
  const common::UniqueFd at(positioned(fd));
  if (at) (void)pwrite_exact(at.get(), std::string(static_cast<size_t>(end - start), ' '), start);
}

struct Written {
  int64_t start = 0, end = 0;
  int error = 0;
};

// One write at the end of the file; on failure, nothing of it stays.
Written write_once(int fd, std::string_view bytes) {
  while (true) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {0, 0, errno};
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    Written w{static_cast<int64_t>(end) - n, static_cast<int64_t>(end), 0};
    if (static_cast<size_t>(n) == bytes.size()) return w;
    // A short write to a regular file means the disk or a limit is full; the next write
    // says which, and what it may have added goes too.
    const ssize_t more = ::write(fd, bytes.data() + n, bytes.size() - static_cast<size_t>(n));
    const int err = more < 0 ? errno : ENOSPC;
    if (more > 0) {
      const off_t end2 = ::lseek(fd, 0, SEEK_CUR);
      undo_partial(fd, end2 - more, end2);
    }
    undo_partial(fd, w.start, w.end);
    return {0, 0, err};
  }
}

}  // namespace

Status append_whole_lines(int fd, std::string_view data, std::chrono::milliseconds tail_wait) {
  std::string lead;
  const int64_t size = size_of(fd);
  if (size < 0) return make_error(common::errno_text(errno));
  char last = '\n';
  if (size > 0 && !pread_exact(fd, &last, 1, size - 1)) last = '\n';
  if (last != '\n') {
    const int64_t tail_start = line_start_before(fd, size, int64_t{1} << 20);
    const bool whole = tail_start >= 0 && tail_reads_whole(fd, tail_start, size);
    if (whole || wait_for_line_end(fd, tail_start >= 0 ? tail_start : size, tail_wait) < 0) {
      // Ended for good (or never to be finished in time): it stays one line of its own.
      lead = "\n";
    }
  }
  std::string bytes = lead;
  bytes.append(data);
  const Written w = write_once(fd, bytes);
  if (w.error) return make_error(common::errno_text(w.error));
  if (!lead.empty() || w.start == 0) return {};

  char before = '\n';
  if (!pread_exact(fd, &before, 1, w.start - 1) || before == '\n') return {};
  // A writer began a line between our look at the end and our write: ours now sits
  // inside it. Once the rest of their line has arrived behind ours, it goes in front.
  const common::UniqueFd at(positioned(fd));
  const int64_t rest_end = at ? wait_for_line_end(fd, w.end, kLineEndWait) : -1;
  if (rest_end > 0) {
    std::string rest(static_cast<size_t>(rest_end - w.end), '\0');
    if (pread_exact(fd, rest.data(), rest.size(), w.end)) {
      rest.append(bytes);
      if (pwrite_exact(at.get(), rest, w.start)) return {};
    }
  }
  // Their line was not finished in time: ours becomes blanks ending their part as a line
  // of its own, and goes behind the end again.
  if (at) {
    std::string blanks(bytes.size() - 1, ' ');
    blanks.push_back('\n');
    (void)pwrite_exact(at.get(), blanks, w.start);
  }
  bytes.insert(bytes.begin(), '\n');
  const Written again = write_once(fd, bytes);
  if (again.error) return make_error(common::errno_text(again.error));
  return {};
}

}  // namespace palimar::store::detail
