// The pipe line reader: the input is what a child writes, read with a small limit. No line
// is longer than the limit or holds a newline, and every byte outside skipped lines comes
// back in order.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/line_reader.h"
#include "platform/process.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::thread writer([&] {
    (void)platform::write_all_no_sigpipe(fds[1], input);
    ::close(fds[1]);
  });
  constexpr size_t kMax = 16;
  platform::LineReader reader(fds[0], kMax);
  std::string line;
  size_t lines = 0;
  while (true) {
    auto st = reader.next(line);
    if (st == platform::LineReader::Status::kEnd) break;
    ++lines;
    if (st == platform::LineReader::Status::kLine) {
      if (line.size() > kMax || line.find('\n') != std::string::npos) std::abort();
      if (input.find(line) == std::string::npos) std::abort();
    }
    if (lines > input.size() + 1) std::abort();  // every line costs at least its newline
  }
  writer.join();
  ::close(fds[0]);
  return 0;
}
