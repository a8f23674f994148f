#pragma once
// Lines from a pipe, read as they arrive. A line longer than the limit is not kept whole
// in memory: its bytes are skipped up to its end and it is reported as too long, so a
// child that prints one endless line cannot exhaust our memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace palimar::platform {

class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd };

  // `fd` stays owned by the caller and must outlive the reader.
  LineReader(int fd, size_t max_line);
  // While no byte arrives, `keep_waiting` is asked every `slice`; when it answers false
  // the stream counts as ended (a writer that never closes cannot hold the reader).
  LineReader(int fd, size_t max_line, std::function<bool()> keep_waiting,
             std::chrono::milliseconds slice);

  // The next line without its "\n" (and a "\r" before it). A last line without "\n"
  // counts as a line. kEnd at end of stream or on a read error other than EINTR.
  Status next(std::string& line);

 private:
  bool fill();
  int fd_;
  size_t max_line_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::function<bool()> keep_waiting_;
  std::chrono::milliseconds slice_{0};
};

}  // namespace palimar::platform
