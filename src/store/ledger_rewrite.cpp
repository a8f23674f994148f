// Rewrites of ledger.jsonl. Agents append to the file from their own processes without
// our lock, so a rewrite never truncates the live file: it writes a new one beside it,
// carries over whatever was appended after its read, and renames it into place. Agents
// that opened the old file before the rename may still write into it, for hours; that file
// is kept open until no process has it open for writing any more, and its late lines are
// moved over at our next append, rewrite or read, at the data-directory watcher's events
// and at exit. A line is moved only once its LF has arrived, so a line written in pieces
// is never split.
//
// Rewriting the live file in place would spare the watching, but a file that agents
// append to without a lock cannot be shortened without cutting off whatever they append
// between our last look at its end and the truncation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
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
#include "store/snapshot_cache.h"

namespace palimar::store {
namespace {

using common::errno_text;

using Fd = common::UniqueFd;

// An open ledger file, how far its bytes are accounted for, and the ledger that took
// its place (the path at the time of the rewrite, so late lines never land elsewhere).
struct TrackedFile {
  Fd fd;
  detail::FileKey key;
  uint64_t carried = 0;
  std::chrono::steady_clock::time_point replaced_at{};
  fs::path target;
};

// Guarded by the ledger lock.
TrackedFile g_pending_read;  // no file when its fd is closed
std::deque<TrackedFile> g_replaced;
// How many files g_replaced holds, readable without the lock.
std::atomic<size_t> g_replaced_count{0};

// A replaced file is closed once no process has it open for writing any more (its name
// is gone, so nobody can open it again), but never sooner than this after the rename: an
// agent's open of the old name may still be on its way.
constexpr auto kMinReplacedAge = std::chrono::seconds(5);
// Looking through every process's open files costs a few milliseconds; once in this
// while is enough for files that wait for their last writer.
constexpr auto kHolderLookEvery = std::chrono::seconds(2);
std::chrono::steady_clock::time_point g_last_holder_look{};
bool g_looked_for_holders = false;
// Where the table of open files cannot be read: the few most recent files stay open,
// none younger than kMinReplacedAge is closed, none is kept beyond an hour.
constexpr size_t kKeepReplaced = 2;
constexpr size_t kMaxReplaced = 64;
constexpr auto kMaxReplacedAge = std::chrono::hours(1);

// For each replaced file, whether it may be closed now.
std::vector<bool> closable(const std::deque<TrackedFile>& files,
                           std::chrono::steady_clock::time_point now) {
  std::vector<bool> out(files.size(), false);
  std::vector<detail::FileKey> aged;
  std::vector<size_t> where;
  for (size_t i = 0; i < files.size(); ++i) {
    if (now - files[i].replaced_at < kMinReplacedAge) continue;
    aged.push_back(files[i].key);
    where.push_back(i);
  }
  if (aged.empty()) return out;
  if (g_looked_for_holders && now - g_last_holder_look < kHolderLookEvery) return out;
  g_looked_for_holders = true;
  g_last_holder_look = now;
  std::vector<int> own;
  for (const TrackedFile& f : files) own.push_back(f.fd.get());
  const auto held = detail::open_for_writing(aged, ledger_path().filename().string(), own);
  if (held) {
    for (size_t k = 0; k < where.size(); ++k) out[where[k]] = !(*held)[k];
    return out;
  }
  size_t open_files = files.size();
  for (size_t i = 0; i < files.size(); ++i) {
    const auto age = now - files[i].replaced_at;
    const bool close =
        open_files > kMaxReplaced ||
        (age >= kMinReplacedAge && (open_files > kKeepReplaced || age > kMaxReplacedAge));
    out[i] = close;
    open_files -= close;
  }
  return out;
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

// How much of a ledger's text a rewrite takes: its whole lines, and a last line without
// LF only when it already reads as a complete entry (an agent's line cut short by a
// pause between two writes never does).
size_t rewritable_prefix(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const size_t whole = whole_lines(text).size();
  std::string_view tail = common::trim(text.substr(whole));
  if (tail.empty()) return text.size();
  while (tail.starts_with(kBom)) tail.remove_prefix(kBom.size());
  if (common::is_valid_utf8(tail) && detail::read_entry_text(tail, true)) return text.size();
  return whole;
}

// Whether lines may be put behind the file's end now: it ends with a line feed (or is
// empty or missing), or its unfinished last line has not changed for a while. A last
// line that is still growing may be an agent's write in progress, which a line of ours
// put behind it would split; one left unfinished for good gets its LF from us.
struct OpenTail {
  fs::path file;
  uint64_t size = 0;
  std::chrono::steady_clock::time_point since{};
};
OpenTail g_open_tail;  // guarded by the ledger lock

bool may_append_behind(const fs::path& path, std::chrono::steady_clock::time_point now) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return true;
  const uint64_t size = file_size(fd.get());
  char last = '\n';
  if (size > 0 && ::pread(fd.get(), &last, 1, static_cast<off_t>(size - 1)) != 1) return true;
  if (last == '\n') return true;
  if (g_open_tail.file != path || g_open_tail.size != size) {
    g_open_tail = OpenTail{path, size, now};
    return false;
  }
  return now - g_open_tail.since >= kMinReplacedAge;
}

Status append_to(const fs::path& target, std::string_view data) {
  // Read as well as append: what the file ends in decides where the lines may go. A last
  // line that has looked unfinished for a while still gets its moment to end: the pause
  // was measured on our clock, and an agent's pieces arrive in real time.
  Fd fd(::open(target.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return make_error(errno_text(errno));
  return detail::append_whole_lines(fd.get(), data);
}

using Sink = std::function<Status(std::string_view whole_lines)>;

// Moves new whole lines (or, when `everything`, all new bytes, ended by an LF) of a
// replaced file into `sink`. Answers whether anything was moved, and in `failed` whether
// something that should have moved could not (the file must then stay open).
bool carry_from(TrackedFile& file, bool everything, const Sink& sink, bool& failed) {
  failed = false;
  const uint64_t size = file_size(file.fd.get());
  if (size <= file.carried) return false;
  auto bytes = read_from(file.fd.get(), file.carried);
  failed = !bytes;
  if (!bytes) return false;
  std::string data = everything ? *bytes : std::string(whole_lines(*bytes));
  if (data.empty()) return false;
  const size_t consumed = data.size();
  if (data.back() != '\n') data.push_back('\n');
  failed = !sink(data);
  if (failed) return false;
  file.carried += consumed;
  return true;
}

// Carries every replaced file's new lines into `sink_for` its target; with `may_close`,
// closes the oldest files (their unfinished last lines go with them). With
// `only_at_line_start`, a target whose last line is unfinished gets nothing now but at a
// later call. `everything`: all bytes of every file, and all files closed.
bool carry_replaced(bool everything, bool may_close, bool only_at_line_start,
                    const std::function<std::optional<Sink>(const fs::path& target)>& sink_for) {
  bool moved = false;
  const auto now = common::clock().steady_now();
  const std::vector<bool> may_go =
      may_close && !everything ? closable(g_replaced, now) : std::vector<bool>(g_replaced.size());
  std::deque<TrackedFile> kept;
  size_t index = 0;
  for (TrackedFile& file : g_replaced) {
    const bool ripe = may_go[index++];
    std::optional<Sink> sink = sink_for(file.target);
    if (!sink || (only_at_line_start && !everything && !may_append_behind(file.target, now))) {
      kept.push_back(std::move(file));
      continue;
    }
    const bool closing = everything || ripe;
    bool failed = false;
    moved |= carry_from(file, closing, *sink, failed);
    // A file whose lines could not be moved is kept open, so they can still move later,
    // even at exit.
    if (!closing || (failed && !everything)) kept.push_back(std::move(file));
  }
  g_replaced = std::move(kept);
  g_replaced_count = g_replaced.size();
  return moved;
}

fs::path temp_path() { return ledger_path().string() + ".tmp"; }

void fsync_dir(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// At a normal exit the replaced files still open give up what they hold. Registered
// once per process (a forked child registers its own), and run only in the process that
// registered it last, so a child that exits never moves the parent's lines twice.
// Called under the ledger lock.
std::atomic<pid_t> g_exit_handler_pid{0};

void close_at_exit() {
  const pid_t me = ::getpid();
  if (g_exit_handler_pid.load() == me) return;
  g_exit_handler_pid = me;
  // Everything the handler touches is constructed before it is registered, so it is
  // destroyed only after the handler has run.
  (void)detail::ledger_mutex();
  invalidate_ledger_cache();
  (void)change_counter();
  std::atexit([] {
    if (::getpid() == g_exit_handler_pid.load()) close_replaced_ledgers();
  });
}

}  // namespace

namespace detail {

void forget_pending_read() { g_pending_read = TrackedFile{}; }

void carry_lines_from_replaced_ledgers(bool everything) {
  if (g_replaced_count.load() == 0) return;
  const bool moved = carry_replaced(everything, true, true, [](const fs::path& target) {
    return std::optional<Sink>([target](std::string_view data) { return append_to(target, data); });
  });
  if (moved) {
    invalidate_ledger_cache();
    bump_change_counter();
  }
}

void carry_lines_if_idle() {
  if (g_replaced_count.load() == 0) return;
  std::unique_lock lock(ledger_mutex(), std::try_to_lock);
  if (lock.owns_lock()) carry_lines_from_replaced_ledgers();
}

}  // namespace detail

void carry_over_replaced_ledgers() {
  if (g_replaced_count.load() == 0) return;
  auto guard = lock_ledger();
  if (guard) detail::carry_lines_from_replaced_ledgers();
}

void close_replaced_ledgers() {
  if (g_replaced_count.load() == 0) return;
  // At exit another thread may still be inside an append or a rewrite; it is given a
  // moment to finish, and if it holds on, it has carried over at its own start.
  std::unique_lock lock(detail::ledger_mutex(), std::defer_lock);
  for (int i = 0; i < 200 && !lock.try_lock(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (lock.owns_lock()) detail::carry_lines_from_replaced_ledgers(true);
}

Result<std::string> read_ledger_text() {
  detail::forget_pending_read();
  Fd fd(::open(ledger_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return make_error(errno_text(EISDIR));
  auto text = read_from(fd.get(), 0);
  PALIMAR_TRY(text);
  // A last line cut short stays in the file: it is carried over once its end arrives.
  text->resize(rewritable_prefix(*text));
  g_pending_read = TrackedFile{std::move(fd), {}, text->size(), {}, ledger_path()};
  return text;
}

Status write_ledger_file(std::string_view text, const std::function<Status()>& before_commit) {
  const fs::path path = ledger_path();
  const fs::path tmp = temp_path();
  // Lines taken from replaced files count as moved only once the new file is in place.
  std::vector<uint64_t> carried_before;
  for (const TrackedFile& f : g_replaced) carried_before.push_back(f.carried);
  auto undo = [&] {
    ::unlink(tmp.c_str());
    for (size_t i = 0; i < g_replaced.size() && i < carried_before.size(); ++i)
      g_replaced[i].carried = carried_before[i];
  };
  auto failed = [&](const std::string& error) -> Status {
    undo();
    return make_error("写入账本失败：" + error);
  };

  // The file being replaced: the one read under this lock, or the present one.
  TrackedFile old = std::exchange(g_pending_read, TrackedFile{});
  if (!old.fd) {
    old.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd) old.carried = file_size(old.fd.get());
  }
  old.target = path;

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return failed(errno_text(errno));
  if (Status s = common::write_all_fd(out.get(), text); !s) return failed(s.error());
  bool ends_with_lf = text.empty() || text.back() == '\n';

  // Lines appended by other processes since the read go into the new file, until the old
  // one stops growing. Should it never stop, whatever comes after the rename is moved
  // over from the replaced file later. A line without its end yet stays behind.
  auto take_appended = [&]() -> Status {
    if (!old.fd) return {};
    for (int round = 0; round < 1000; ++round) {
      auto tail = read_from(old.fd.get(), old.carried);
      PALIMAR_TRY(tail);
      const std::string_view lines = whole_lines(*tail);
      if (lines.empty()) break;
      if (!ends_with_lf) {
        if (Status s = common::write_all_fd(out.get(), "\n"); !s) return s;
      }
      if (Status s = common::write_all_fd(out.get(), lines); !s) return s;
      ends_with_lf = true;
      old.carried += lines.size();
    }
    return {};
  };
  if (Status s = take_appended(); !s) return failed(s.error());
  // Late lines of files replaced by earlier rewrites go into the new file too, rather
  // than behind the live file's end, where an agent may be halfway through a line.
  Status into_new_file;
  const bool moved_late_lines =
      carry_replaced(false, false, false, [&](const fs::path& target) -> std::optional<Sink> {
        if (target != path || !into_new_file) return std::nullopt;
        return Sink([&](std::string_view data) -> Status {
          if (!ends_with_lf) into_new_file = common::write_all_fd(out.get(), "\n");
          if (into_new_file) into_new_file = common::write_all_fd(out.get(), data);
          if (into_new_file) ends_with_lf = true;
          return into_new_file;
        });
      });
  if (!into_new_file) return failed(into_new_file.error());
  if (::fchmod(out.get(), mode) != 0) return failed(errno_text(errno));
  if (before_commit) {
    if (Status s = before_commit(); !s) {
      undo();
      return s;
    }
    // It may have taken a while: agents may have written more meanwhile.
    if (Status s = take_appended(); !s) return failed(s.error());
  }
  if (::fsync(out.get()) != 0) return failed(errno_text(errno));
  out.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno_text(errno));
  fsync_dir(path.parent_path());

  if (old.fd) {
    close_at_exit();
    struct stat was {};
    if (::fstat(old.fd.get(), &was) == 0) old.key = {was.st_dev, was.st_ino};
    old.replaced_at = common::clock().steady_now();
    g_replaced.push_back(std::move(old));
    g_replaced_count = g_replaced.size();
  }
  invalidate_ledger_cache();
  if (moved_late_lines) bump_change_counter();
  detail::carry_lines_from_replaced_ledgers();
  return {};
}

Result<bool> rewrite_ledger(const LineDecider& decide, const RewriteOptions& options) {
  auto guard = lock_ledger();
  PALIMAR_TRY(guard);
  if (options.purge_mode) {
    std::error_code ec;
    fs::create_directories(backups_dir(), ec);
  }
  auto text = read_ledger_text();
  if (!text) {
    if (options.purge_mode) return false;
    return text.failure();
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
    detail::read_lines(all.substr(base, stop - base), {}, reads);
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
          auto behind = detail::read_entry_text(bare, false);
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

  PALIMAR_TRY(write_ledger_file(out, options.before_commit));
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
  PALIMAR_TRY(changed);
  if (!*changed || !removed) return make_error("记录不存在");
  return std::move(*removed);
}

}  // namespace palimar::store
