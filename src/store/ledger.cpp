#include "store/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <system_error>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/hash.h"
#include "common/text.h"
#include "store/ledger_entry_reader.h"
#include "store/ledger_file.h"
#include "store/paths.h"
#include "store/snapshot_cache.h"

namespace palimar::store {
namespace {

std::mutex& ledger_mutex() {
  static std::mutex m;
  return m;
}

struct CacheSlot {
  std::mutex mutex;
  bool filled = false;
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  LedgerList list;
};

CacheSlot& cache() {
  static CacheSlot slot;
  return slot;
}

struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t value = 0;
};

Counter& counter() {
  static Counter c;
  return c;
}

LedgerList empty_list() {
  static const LedgerList empty = std::make_shared<const std::vector<LedgerEntry>>();
  return empty;
}

// Nanoseconds since the epoch in 100 ns steps, as the ids have always been written, but
// never the same twice in this process: a clock that repeats or steps back gets the next
// step after the last id handed out.
std::string new_entry_id() {
  static std::mutex m;
  static bool issued = false;
  static uint64_t last = 0;
  const auto since_epoch = common::clock().now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  uint64_t id = ns > 0 ? static_cast<uint64_t>(ns) / 100 * 100 : 0;
  std::lock_guard lock(m);
  if (issued && id <= last) id = last + 100;
  last = id;
  issued = true;
  return common::hex16(id);
}

Status write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(common::errno_text(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

LedgerLockGuard::~LedgerLockGuard() {
  if (lock_.owns_lock()) detail::forget_pending_read();
}

Result<LedgerLockGuard> lock_ledger() {
  try {
    return LedgerLockGuard(std::unique_lock(ledger_mutex()));
  } catch (const std::system_error&) {
    return make_error("账本写入锁不可用");
  }
}

Result<std::string> append_ledger_entry(const LedgerEntry& entry) {
  auto guard = lock_ledger();
  if (!guard) return make_error(guard.error());
  detail::carry_lines_from_replaced_ledgers();

  const std::string id = common::is_blank(entry.id) ? new_entry_id() : entry.id;
  auto value = ledger_entry_to_value(entry);
  if (!value) return make_error(value.error());
  (*value)["id"] = id;
  if (entry.kind.empty()) (*value)["kind"] = "agent_record";
  std::string line = common::dump_json(*value);
  line.push_back('\n');

  // O_APPEND: every write lands at the current end, also while agents append too.
  const int fd = ::open(ledger_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("无法打开账本：" + common::errno_text(errno));
  const Status written = write_all(fd, line);
  if (!written) {
    ::close(fd);
    return make_error("写入账本失败：" + written.error());
  }
  invalidate_ledger_cache();
  bump_change_counter();
  ::close(fd);
  return id;
}

LedgerList read_ledger() {
  const std::string path = ledger_path().string();
  struct stat st{};
  const bool have_meta = ::stat(path.c_str(), &st) == 0;
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (have_meta) {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    if (slot.filled && slot.mtime_ns == mtime_ns && slot.size == size) return slot.list;
  }

  common::FileRead file = common::read_file_state(path);
  if (file.state != common::ReadState::kOk || !common::is_valid_utf8(file.data)) return empty_list();
  LedgerList list = std::make_shared<const std::vector<LedgerEntry>>(detail::parse_ledger_text(file.data));

  if (have_meta) {
    LedgerList replaced;
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    slot.filled = true;
    slot.mtime_ns = mtime_ns;
    slot.size = size;
    replaced = std::exchange(slot.list, list);
  }
  return list;
}

void invalidate_ledger_cache() {
  LedgerList dropped;
  {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    slot.filled = false;
    dropped.swap(slot.list);
  }
  invalidate_snapshot_cache();
  // A large list is freed here, outside the cache lock.
}

void bump_change_counter() {
  Counter& c = counter();
  {
    std::lock_guard lock(c.mutex);
    ++c.value;
  }
  c.changed.notify_all();
}

uint64_t change_counter() {
  Counter& c = counter();
  std::lock_guard lock(c.mutex);
  return c.value;
}

uint64_t wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) {
  Counter& c = counter();
  std::unique_lock lock(c.mutex);
  c.changed.wait_for(lock, timeout, [&] { return c.value != seen; });
  return c.value;
}

namespace detail {

std::vector<std::string_view> split_ledger_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view strip_boms(std::string_view s) {
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

}  // namespace

std::vector<LedgerEntry> parse_ledger_text(std::string_view text) {
  text = strip_boms(text);
  std::vector<LedgerEntry> entries;
  OccurrenceMap occurrences;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = strip_boms(common::trim(text.substr(start, lf - start)));
    start = lf + 1;
    if (line.empty()) continue;
    auto entry = detail::read_entry_text(line, true);
    if (!entry) continue;
    if (entry->kind.empty()) entry->kind = "agent_record";
    if (common::is_blank(entry->id)) entry->id = legacy_entry_id(line, occurrences);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace detail

}  // namespace palimar::store
