/*
 * Reads at most max_bytes from the start of a regular file, answering nothing on failure, even
 * when part was already read.
 */
#include "agents/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace palimar::agents {

std::optional<std::string> read_file_prefix(const std::filesystem::path& file, size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; fstat then checks the
  // descriptor actually opened.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[16384];
  while (data.size() < max_bytes) {
    // With a limit of 20000 and a full first read of 16384, the next asks for 3616.
    size_t want = std::min(sizeof buf, max_bytes - data.size());
    ssize_t n = ::read(fd, buf, want);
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

}  // namespace palimar::agents
