// Rewrites of ledger.jsonl. Agents append to the file from their own processes without
// our lock, so a rewrite never truncates the live file: it writes a new one beside it,
// carries over whatever was appended after its read, and renames it into place. Agents
// that opened the old file just before the rename may still write into it; that file is
// kept open for a while and its late lines are moved over at the next append or rewrite.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "common/unique_fd.h"
#include "store/broken_file.h"
#include "store/ledger.h"
#include "store/ledger_entry_reader.h"
#include "store/ledger_file.h"
#include "store/paths.h"

namespace palimar::store {
namespace {

using common::errno_text;

using Fd = common::UniqueFd;

// An open ledger file and how far its bytes are accounted for.
struct TrackedFile {
  Fd fd;
  uint64_t carried = 0;
  std::chrono::steady_clock::time_point replaced_at{};
};

// Guarded by the ledger lock.
TrackedFile g_pending_read;  // no file when its fd is closed
std::deque<TrackedFile> g_replaced;

// How long replaced files stay open for late lines. Each one holds its disk space until
// closed, so beyond the first few only recent ones are kept; none is closed while an
// agent that opened it could plausibly still be about to write.
constexpr size_t kKeepReplaced = 2;
constexpr size_t kMaxReplaced = 64;
constexpr auto kMinReplacedAge = std::chrono::seconds(5);
constexpr auto kMaxReplacedAge = std::chrono::hours(1);

bool should_close(const TrackedFile& oldest, size_t open_files,
                  std::chrono::steady_clock::time_point now) {
  if (open_files > kMaxReplaced) return true;
  const auto age = now - oldest.replaced_at;
  if (age < kMinReplacedAge) return false;
  return open_files > kKeepReplaced || age > kMaxReplacedAge;
}

// Bytes [from, size of the file) of an open file.
Result<std::string> read_from(int fd, uint64_t from) {
  std::string out;
  char buf[1 << 16];
  uint64_t at = from;
  while (true) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return out;
}

uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The part of `bytes` up to and including its last LF: whole lines only, since a line
// still being written may show only its beginning.
std::string_view whole_lines(std::string_view bytes) {
  const size_t lf = bytes.rfind('\n');
  return lf == std::string_view::npos ? std::string_view() : bytes.substr(0, lf + 1);
}

Status append_to_ledger(std::string_view data) {
  const int fd = ::open(ledger_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(errno_text(errno));
  Status s = common::write_all_fd(fd, data);
  ::close(fd);
  return s;
}

// Moves new whole lines (or, when `everything`, all new bytes) of a replaced file to the
// live ledger. Answers whether anything was moved.
bool carry_from(TrackedFile& file, bool everything) {
  const uint64_t size = file_size(file.fd.get());
  if (size <= file.carried) return false;
  auto bytes = read_from(file.fd.get(), file.carried);
  if (!bytes) return false;
  std::string data = everything ? *bytes : std::string(whole_lines(*bytes));
  if (data.empty()) return false;
  const size_t consumed = data.size();
  if (data.back() != '\n') data.push_back('\n');
  if (!append_to_ledger(data)) return false;
  file.carried += consumed;
  return true;
}

fs::path temp_path() { return ledger_path().string() + ".tmp"; }

void fsync_dir(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

namespace detail {

void forget_pending_read() { g_pending_read = TrackedFile{}; }

void carry_lines_from_replaced_ledgers() {
  bool moved = false;
  const auto now = std::chrono::steady_clock::now();
  for (auto& file : g_replaced) moved |= carry_from(file, false);
  // The oldest files are closed; a line still without its end is kept as it is.
  while (!g_replaced.empty() && should_close(g_replaced.front(), g_replaced.size(), now)) {
    moved |= carry_from(g_replaced.front(), true);
    g_replaced.pop_front();
  }
  if (moved) {
    invalidate_ledger_cache();
    bump_change_counter();
  }
}

}  // namespace detail

Result<std::string> read_ledger_text() {
  detail::forget_pending_read();
  detail::carry_lines_from_replaced_ledgers();
  Fd fd(::open(ledger_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return make_error(errno_text(EISDIR));
  auto text = read_from(fd.get(), 0);
  if (!text) return make_error(text.error());
  // A last line without its LF may be an append still in progress; give it a moment to
  // finish so the rewrite does not keep half a line.
  for (int i = 0; i < 50 && !text->empty() && text->back() != '\n'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto more = read_from(fd.get(), text->size());
    if (!more) return make_error(more.error());
    text->append(*more);
  }
  if (!common::is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  g_pending_read = TrackedFile{std::move(fd), text->size(), {}};
  return text;
}

Status write_ledger_file(std::string_view text) {
  const fs::path path = ledger_path();
  const fs::path tmp = temp_path();
  auto failed = [&](const std::string& error) -> Status {
    ::unlink(tmp.c_str());
    return make_error("写入账本失败：" + error);
  };

  // The file being replaced: the one read under this lock, or the present one.
  TrackedFile old = std::exchange(g_pending_read, TrackedFile{});
  if (!old.fd) {
    old.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd) old.carried = file_size(old.fd.get());
  }

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return failed(errno_text(errno));
  if (Status s = common::write_all_fd(out.get(), text); !s) return failed(s.error());
  bool ends_with_lf = text.empty() || text.back() == '\n';

  // Lines appended by other processes since the read go into the new file, until the old
  // one stops growing. Should it never stop, whatever comes after the rename is moved
  // over from the replaced file later.
  if (old.fd) {
    for (int round = 0; round < 1000; ++round) {
      auto tail = read_from(old.fd.get(), old.carried);
      if (!tail) return failed(tail.error());
      const std::string_view lines = whole_lines(*tail);
      if (lines.empty()) break;
      if (!ends_with_lf) {
        if (Status s = common::write_all_fd(out.get(), "\n"); !s) return failed(s.error());
      }
      if (Status s = common::write_all_fd(out.get(), lines); !s) return failed(s.error());
      ends_with_lf = true;
      old.carried += lines.size();
    }
  }

  if (::fchmod(out.get(), mode) != 0) return failed(errno_text(errno));
  if (::fsync(out.get()) != 0) return failed(errno_text(errno));
  out.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno_text(errno));
  fsync_dir(path.parent_path());

  if (old.fd) {
    old.replaced_at = std::chrono::steady_clock::now();
    g_replaced.push_back(std::move(old));
  }
  invalidate_ledger_cache();
  detail::carry_lines_from_replaced_ledgers();
  return {};
}

Result<bool> rewrite_ledger(const LineDecider& decide, const RewriteOptions& options) {
  auto guard = lock_ledger();
  if (!guard) return make_error(guard.error());
  if (options.purge_mode) {
    std::error_code ec;
    fs::create_directories(backups_dir(), ec);
  }
  auto text = read_ledger_text();
  if (!text) {
    if (options.purge_mode) return false;
    return make_error(text.error());
  }

  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  OccurrenceMap occurrences;
  std::string out;
  out.reserve(text->size());
  bool changed = false;
  const Json no_object;
  // Read in blocks of whole lines, so a large ledger is never held as entries all at once.
  constexpr size_t kBlockBytes = size_t{32} << 20;
  const std::string_view all = *text;
  detail::LineReads reads;
  for (size_t base = 0; base < all.size();) {
    size_t stop = all.size();
    if (all.size() - base > kBlockBytes) {
      const size_t lf = all.find('\n', base + kBlockBytes);
      stop = lf == std::string_view::npos ? all.size() : lf + 1;
    }
    (void)detail::read_lines(all.substr(base, stop - base), {}, reads);
    base = stop;
    for (size_t j = 0; j < reads.raw.size(); ++j) {
      const std::string_view line = reads.raw[j];
      const std::string_view trimmed = reads.text[j];
      if (trimmed.empty()) continue;
      if (!reads.ok[j]) {
        // A line behind a byte-order mark stays as it is, but when the reader sees an
        // id-less entry there it counts towards the legacy ids of the lines after it, so
        // both passes give every later line the same id.
        if (trimmed.starts_with(kBom)) {
          std::string_view bare = trimmed;
          while (bare.starts_with(kBom)) bare.remove_prefix(kBom.size());
          auto behind = detail::read_entry_text(bare, true);
          if (behind && common::is_blank(behind->id)) (void)legacy_entry_id(bare, occurrences);
        }
        out.append(line);
        out.push_back('\n');
        continue;
      }
      LedgerEntry& entry = reads.entry[j];
      if (entry.kind.empty()) entry.kind = "agent_record";
      if (common::is_blank(entry.id)) entry.id = legacy_entry_id(trimmed, occurrences);

      LineDecision decision;
      if (options.pass_line_object) {
        auto object = detail::read_json_lenient(trimmed);
        decision = decide(entry, object ? *object : no_object);
      } else {
        decision = decide(entry, no_object);
      }
      switch (decision.action) {
        case LineAction::kKeep:
          out.append(line);
          out.push_back('\n');
          break;
        case LineAction::kDrop:
          changed = true;
          break;
        case LineAction::kReplace:
          out.append(common::dump_json(decision.replacement));
          out.push_back('\n');
          changed = true;
          break;
      }
    }
  }
  if (!changed) return false;

  // A failed backup does not stop the rewrite. Two rewrites within one stamp each keep
  // their own backup instead of the later replacing the earlier.
  const std::string stamp = common::format_local(common::clock().now(), options.stamp_format);
  (void)common::write_file_atomic(
      unique_stamped_path(backups_dir(), "ledger-", stamp, ".jsonl.bak"), *text);

  if (Status s = write_ledger_file(out); !s) return make_error(s.error());
  return true;
}

Result<LedgerEntry> delete_ledger_entry(std::string_view id) {
  std::optional<LedgerEntry> removed;
  RewriteOptions options;
  options.pass_line_object = false;
  auto changed = rewrite_ledger(
      [&](const LedgerEntry& entry, const Json&) {
        if (!removed && entry.id == id) {
          removed = entry;
          return LineDecision{LineAction::kDrop, {}};
        }
        return LineDecision{};
      },
      options);
  if (!changed) return make_error(changed.error());
  if (!*changed || !removed) return make_error("记录不存在");
  return std::move(*removed);
}

}  // namespace palimar::store
