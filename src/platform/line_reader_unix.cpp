/*
 * Splits the bytes of a descriptor into lines without their endings, holding unread data in one
 * buffer. next() searches from the first unread byte and calls fill() when no newline is held;
 * fill() drops consumed bytes and appends one read. End of input, a read error and a refused wait
 * all latch the same end state.
 */
#include "platform/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace palimar::platform {

namespace {
constexpr size_t kChunk = 65536;
}

LineReader::LineReader(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}

LineReader::LineReader(int fd, size_t max_line, std::function<bool()> keep_waiting,
                       std::chrono::milliseconds slice)
    : fd_(fd), max_line_(max_line), keep_waiting_(std::move(keep_waiting)), slice_(slice) {}

bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kChunk);
  // Polling in slices lets the callback end a silent wait; a signal restarts the slice without
  // asking it. Other poll errors fall through to read().
  if (keep_waiting_) {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(slice_.count()));
      if (pr > 0) break;
      if (pr < 0 && errno != EINTR) break;
      if (pr == 0 && !keep_waiting_()) {
        buf_.resize(old);
        eof_ = true;
        return false;
      }
    }
  }
  ssize_t r;
  do {
    r = ::read(fd_, buf_.data() + old, kChunk);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    buf_.resize(old);
    eof_ = true;
    return false;
  }
  buf_.resize(old + static_cast<size_t>(r));
  return true;
}

LineReader::Status LineReader::next(std::string& line) {
  bool skipping = false;
  size_t scan = pos_;
  while (true) {
    const char* start = buf_.data() + scan;
    const void* nl = std::memchr(start, '\n', buf_.size() - scan);
    if (nl) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
      size_t len = end - pos_;
      if (!skipping && len > 0 && buf_[end - 1] == '\r') --len;
      const bool too_long = skipping || len > max_line_;
      if (!too_long) line.assign(buf_, pos_, len);
      pos_ = end + 1;
      return too_long ? Status::kTooLong : Status::kLine;
    }
    // The extra byte leaves room for a '\r' whose '\n' has not arrived: with a limit of 10, 11
    // bytes may still be a valid line, 12 cannot.
    if (buf_.size() - pos_ > max_line_ + 1) {
      // Too long already: drop what we hold and keep skipping to the line's end.
      skipping = true;
      buf_.clear();
      pos_ = 0;
    }
    const size_t unread = buf_.size() - pos_;
    if (!fill()) {
      if (buf_.size() == pos_) {
        if (skipping) return Status::kTooLong;
        return Status::kEnd;
      }
      // An unterminated last line is still delivered, and keeps a trailing '\r'.
      size_t len = buf_.size() - pos_;
      const bool too_long = skipping || len > max_line_;
      if (!too_long) line.assign(buf_, pos_, len);
      pos_ = buf_.size();
      return too_long ? Status::kTooLong : Status::kLine;
    }
    // Resuming here avoids searching old bytes again: with 30 unread, the search continues at
    // offset 30.
    scan = unread;  // fill() moved the unread bytes to the front
  }
}

}  // namespace palimar::platform
