// The seen-nonce table. It outlives a restart of the server (it is never cleared in the
// process) and a restart of the program (every nonce is appended to a private file in the
// data directory, read back at the first check), so a request refused as a replay stays
// refused and a phone whose clock is behind is not turned away after a restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/saturating.h"
#include "common/unique_fd.h"
#include "companion/auth.h"
#include "store/paths.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

// A full table refuses rather than forgets.
constexpr size_t kMaxNonces = 200000;
// The file is rewritten with the live entries once it holds this many more lines.
constexpr size_t kSlackLines = 4096;
// A file larger than a full table could ever write is not ours to trust whole.
constexpr size_t kMaxFileBytes = 2 * kMaxNonces * 64;

struct Table {
  std::mutex mutex;
  fs::path path;  // the file the table was read from; another data directory reads anew
  bool loaded = false;
  // hashed key → the moment it may be forgotten
  std::map<std::string, int64_t, std::less<>> entries;
  std::multimap<int64_t, std::string> by_expiry;
  size_t file_lines = 0;
};

Table& table() {
  static Table t;
  return t;
}

// Fixed-size keys: a nonce is whatever the phone sent, up to a header's limit.
std::string hashed_key(std::string_view device_id, std::string_view nonce) {
  std::string key(device_id);
  key += ':';
  key.append(nonce);
  return common::sha256_hex(key).substr(0, 32);
}

void insert_locked(Table& t, std::string key, int64_t expiry) {
  auto [it, inserted] = t.entries.emplace(key, expiry);
  if (!inserted) return;
  t.by_expiry.emplace(expiry, std::move(key));
}

void prune_locked(Table& t, int64_t now) {
  while (!t.by_expiry.empty() && t.by_expiry.begin()->first < now) {
    t.entries.erase(t.by_expiry.begin()->second);
    t.by_expiry.erase(t.by_expiry.begin());
  }
}

std::string line_of(int64_t expiry, std::string_view key) {
  std::string line = std::to_string(expiry);
  line += ' ';
  line.append(key);
  line += '\n';
  return line;
}

void load_locked(Table& t, const fs::path& path, int64_t now) {
  t.entries.clear();
  t.by_expiry.clear();
  t.file_lines = 0;
  t.path = path;
  t.loaded = true;
  auto text = common::read_file(path);
  if (!text || text->size() > kMaxFileBytes) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++t.file_lines;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() - space - 1 != 32) continue;
    int64_t expiry = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + space, expiry);
    if (ec != std::errc() || p != line.data() + space || expiry < now) continue;
    if (t.entries.size() >= kMaxNonces) break;
    insert_locked(t, std::string(line.substr(space + 1)), expiry);
  }
}

// The live entries written afresh, replacing the file in one step.
void rewrite_locked(Table& t) {
  std::string text;
  text.reserve(t.entries.size() * 48);
  for (const auto& [expiry, key] : t.by_expiry) text += line_of(expiry, key);
  std::error_code ec;
  fs::create_directories(t.path.parent_path(), ec);
  if (common::write_file_atomic(t.path, text, fs::perms(0600))) t.file_lines = t.entries.size();
}

void append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  common::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  ::fchmod(fd.get(), 0600);
  (void)common::write_all_fd(fd.get(), line);
}

}  // namespace

fs::path nonce_table_path() { return store::data_dir() / "companion-nonces"; }

bool remember_request_nonce(std::string_view device_id, std::string_view nonce, int64_t stamp_ms) {
  const int64_t now = now_ms();
  std::string key = hashed_key(device_id, nonce);
  const fs::path path = nonce_table_path();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.loaded || t.path != path) load_locked(t, path, now);
  prune_locked(t, now);
  if (t.entries.contains(key)) return true;
  if (t.entries.size() >= kMaxNonces) return true;
  // Kept for as long as the same request could still pass the stamp check, counted from
  // whichever is later: the stamp (a phone clock ahead) or the moment it was first seen.
  const int64_t expiry = common::saturating_add(std::max(stamp_ms, now), kStampWindowMs);
  // Written before it counts as seen: the line is small, and the next program start
  // must know every nonce this one accepted.
  append_line(path, line_of(expiry, key));
  insert_locked(t, std::move(key), expiry);
  if (++t.file_lines > t.entries.size() * 2 + kSlackLines) rewrite_locked(t);
  return false;
}

void forget_nonces_in_memory() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.loaded = false;
  t.entries.clear();
  t.by_expiry.clear();
}

}  // namespace palimar::companion
