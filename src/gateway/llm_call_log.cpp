#include "gateway/llm_call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "common/text.h"

namespace palimar::gateway {

namespace {

struct CacheKey {
  // The path is part of the key so that a change of profile folder never serves
  // another folder's list.
  std::string path;
  uint64_t size = 0;
  uint64_t modified = 0;
  bool operator==(const CacheKey&) const = default;
};

struct CallCache {
  std::mutex mutex;
  std::optional<CacheKey> key;
  LlmCallList calls;
};

// One per process: it mirrors the one log file, keyed by its path, size and time.
CallCache& call_cache() {
  static CallCache cache;
  return cache;
}

CacheKey file_key() {
  CacheKey key;
  key.path = llm_calls_path().string();
  struct stat st {};
  if (::stat(key.path.c_str(), &st) != 0) return key;
  key.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    key.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000u +
                   static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000u;
  }
  return key;
}

bool is_continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::vector<LlmCall> read_llm_calls_file() {
  std::vector<LlmCall> calls;
  const int fd = ::open(llm_calls_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return calls;
  bool tail = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kLlmCallTailBytes) {
    const off_t start = static_cast<off_t>(static_cast<uint64_t>(st.st_size) - kLlmCallTailBytes);
    tail = ::lseek(fd, start, SEEK_SET) == start;
    if (!tail) ::lseek(fd, 0, SEEK_SET);
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed read keeps what came before it
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  std::string_view body = text;
  // A cut inside a character belongs to the cut first line, which is unreadable anyway;
  // dropping it undecoded keeps the damaged bytes from voiding the rest of the tail.
  if (tail && !body.empty() && is_continuation_byte(static_cast<unsigned char>(body.front()))) {
    const size_t lf = body.find('\n');
    body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
  }

  size_t pos = 0;
  while (pos < body.size()) {
    size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) lf = body.size();
    std::string_view line = body.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    // One damaged line must not take every usage figure down with it.
    if (!common::is_valid_utf8(line)) continue;
    auto call = llm_call_from_line(line);
    if (call) calls.push_back(std::move(*call));
  }
  return calls;
}

LlmCallList load_llm_calls() {
  const CacheKey key = file_key();
  CallCache& cache = call_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.key && *cache.key == key && cache.calls) return cache.calls;
  }
  LlmCallList calls = std::make_shared<const std::vector<LlmCall>>(read_llm_calls_file());
  std::lock_guard lock(cache.mutex);
  cache.key = key;
  cache.calls = calls;
  return calls;
}

void forget_llm_calls() {
  CallCache& cache = call_cache();
  std::lock_guard lock(cache.mutex);
  cache.key.reset();
  cache.calls.reset();
}

}  // namespace palimar::gateway
