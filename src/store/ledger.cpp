#include "store/ledger.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/hash.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "store/ledger_entry_reader.h"
#include "store/ledger_file.h"
#include "store/paths.h"
#include "store/snapshot_cache.h"

namespace palimar::store {

namespace detail {

std::mutex& ledger_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace detail

namespace {

struct CacheSlot {
  std::mutex mutex;
  // Counts emptyings: a read that began before one stores nothing, since a change that
  // keeps the file's size within one tick of its clock would leave the key as it was.
  uint64_t generation = 0;
  bool filled = false;
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  // Null once let go at idle; `seen` still finds the list while a caller holds it.
  LedgerList list;
  std::weak_ptr<const std::vector<LedgerEntry>> seen;
  std::chrono::steady_clock::time_point last_read{};
};

// One per process, as the ledger file is one per data directory and a data directory has
// one process; the idle release below belongs to it.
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

// A cold read holds the file and its entries at once, on whichever worker thread asked,
// and the list it replaces is freed on whichever thread let go of it last. glibc keeps
// freed memory in that thread's arena for reuse, so after a burst of appends and reads on
// many threads the process would go on holding a ledger's worth per thread. Handing it
// back walks every arena, which is done at most once in this while.
constexpr auto kReleaseEvery = std::chrono::seconds(1);
constexpr uint64_t kLargeRead = uint64_t{1} << 20;
constexpr size_t kLargeList = 4096;

void release_freed_memory() {
  static std::mutex m;
  static bool released = false;
  static std::chrono::steady_clock::time_point last{};
  const auto now = common::clock().steady_now();
  {
    std::lock_guard lock(m);
    if (released && now - last < kReleaseEvery) return;
    released = true;
    last = now;
  }
  ::malloc_trim(0);
}

// The thread that lets go of the parsed ledger once reads have stopped for a while. It
// starts with the first list cached and sleeps while none is held.
struct IdleRelease {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool armed = false;
  std::thread thread;
  pid_t owner = 0;
};

// Stops and joins the thread at exit. A forked child that exits normally runs this too,
// without the thread but with a copy of its waits: the state is then left as it is, since
// joining or destroying the copy would never return.
struct IdleReleaseHolder {
  IdleRelease* state = new IdleRelease;
  ~IdleReleaseHolder() {
    if (state->thread.joinable() && state->owner != ::getpid()) return;
    {
      std::lock_guard lock(state->mutex);
      state->stopping = true;
    }
    state->wake.notify_all();
    if (state->thread.joinable()) state->thread.join();
    delete state;
  }
};

// The time left before the held list may go, after letting it go when that time is up;
// nothing once no list is held.
std::optional<std::chrono::steady_clock::duration> idle_release_pass(bool& released) {
  released = false;
  const auto now = common::clock().steady_now();
  LedgerList dropped;
  {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    if (!slot.list) return std::nullopt;
    if (now >= slot.last_read && now - slot.last_read < kLedgerIdleHold)
      return kLedgerIdleHold - (now - slot.last_read);
    dropped.swap(slot.list);
  }
  released = true;
  drop_snapshot_built_before(now - kLedgerIdleHold);
  const bool freed = dropped.use_count() == 1;
  dropped.reset();
  // Walks every arena; this runs at most once per burst of reads.
  if (freed) ::malloc_trim(0);
  return std::nullopt;
}

void idle_release_loop(IdleRelease& r) {
  std::unique_lock lock(r.mutex);
  while (!r.stopping) {
    if (!r.armed) {
      r.wake.wait(lock, [&] { return r.stopping || r.armed; });
      continue;
    }
    // A list cached while this round runs arms the next one.
    r.armed = false;
    std::chrono::steady_clock::duration wait = kLedgerIdleHold;
    while (!r.stopping) {
      if (r.wake.wait_for(lock, wait, [&] { return r.stopping; })) break;
      lock.unlock();
      bool released = false;
      const auto left = idle_release_pass(released);
      lock.lock();
      if (!left) break;
      // Read again meanwhile: wait out the rest of the hold from that read.
      wait = std::max<std::chrono::steady_clock::duration>(*left, std::chrono::milliseconds(50));
    }
  }
}

// Called with a list newly cached. The slots this thread touches are made first, so they
// outlive it at exit.
void arm_idle_release() {
  (void)cache();
  (void)snapshot_cache_generation();
  static IdleReleaseHolder holder;
  IdleRelease& r = *holder.state;
  std::lock_guard lock(r.mutex);
  if (r.stopping) return;
  r.armed = true;
  if (!r.thread.joinable()) {
    try {
      r.thread = common::spawn_named_thread("ledger-release", [&r] { idle_release_loop(r); });
      r.owner = ::getpid();
    } catch (const std::system_error&) {
      return;  // no thread: the list stays held, as it would without this
    }
  }
  r.wake.notify_all();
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

struct FileBytes {
  std::unique_ptr<char[]> data;  // left uninitialised: the reads fill it
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

Status pread_all(int fd, char* into, size_t len, off_t at, size_t& got) {
  got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, into + got, len - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(common::errno_text(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return {};
}

// The whole file in one buffer. A large ledger is read in slices on a few threads: most
// of a cold read of hundreds of megabytes is the copy into fresh memory.
std::optional<FileBytes> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  FileBytes out{std::unique_ptr<char[]>(new char[size + 1]), 0};
  constexpr size_t kSlice = size_t{32} << 20;
  const size_t slices = std::clamp<size_t>(size / kSlice, 1, 8);
  std::vector<size_t> got(slices, 0);
  std::vector<Status> results(slices);
  auto read_slice = [&](size_t i) {
    const size_t from = size * i / slices, to = size * (i + 1) / slices;
    results[i] = pread_all(fd, out.data.get() + from, to - from, static_cast<off_t>(from), got[i]);
  };
  std::vector<std::thread> pool;
  std::vector<size_t> here{0};
  for (size_t i = 1; i < slices; ++i) {
    try {
      pool.emplace_back(read_slice, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (size_t i : here) read_slice(i);
  for (auto& t : pool) t.join();
  ::close(fd);
  // A slice that came up short means the file shrank meanwhile: use what is whole.
  for (size_t i = 0; i < slices; ++i) {
    if (!results[i]) return std::nullopt;
    out.size += got[i];
    if (got[i] != size * (i + 1) / slices - size * i / slices) break;
  }
  return out;
}

}  // namespace

LedgerLockGuard::~LedgerLockGuard() {
  if (lock_.owns_lock()) detail::forget_pending_read();
}

Result<LedgerLockGuard> lock_ledger() {
  try {
    return LedgerLockGuard(std::unique_lock(detail::ledger_mutex()));
  } catch (const std::system_error&) {
    return make_error("账本写入锁不可用");
  }
}

Result<std::string> append_ledger_entry(const LedgerEntry& entry) {
  auto guard = lock_ledger();
  PALIMAR_TRY(guard);
  detail::carry_lines_from_replaced_ledgers();

  const std::string id = common::is_blank(entry.id) ? new_entry_id() : entry.id;
  auto value = ledger_entry_to_value(entry);
  PALIMAR_TRY(value);
  (*value)["id"] = id;
  if (entry.kind.empty()) (*value)["kind"] = "agent_record";
  std::string line = common::dump_json(*value);
  line.push_back('\n');

  // O_APPEND: every write lands at the current end, also while agents append too. Read
  // as well: what the file ends in decides where our line may go.
  const int fd = ::open(ledger_path().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("无法打开账本：" + common::errno_text(errno));
  const Status written = detail::append_whole_lines(fd, line);
  if (!written) {
    ::close(fd);
    return make_error("写入账本失败：" + written.error());
  }
  invalidate_ledger_cache();
  bump_change_counter();
  ::close(fd);
  return id;
}

Result<std::string> append_program_entry(LedgerEntry entry) {
  entry.source.clear();
  return append_ledger_entry(entry);
}

Status append_ledger_line(std::string_view line) {
  if (line.find('\n') != std::string_view::npos)
    return make_error("写入账本失败：一行里不能有换行");
  auto guard = lock_ledger();
  PALIMAR_TRY(guard);
  detail::carry_lines_from_replaced_ledgers();
  std::string text(line);
  text.push_back('\n');
  const int fd = ::open(ledger_path().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("无法打开账本：" + common::errno_text(errno));
  const Status written = detail::append_whole_lines(fd, text);
  ::close(fd);
  if (!written) return make_error("写入账本失败：" + written.error());
  invalidate_ledger_cache();
  bump_change_counter();
  return {};
}

LedgerList read_ledger() {
  detail::carry_lines_if_idle();
  const std::string path = ledger_path().string();
  struct stat st {};
  const bool have_meta = ::stat(path.c_str(), &st) == 0;
  const int64_t mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto cached = [&]() -> LedgerList {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    if (!have_meta || !slot.filled || slot.mtime_ns != mtime_ns || slot.size != size)
      return nullptr;
    if (!slot.list) slot.list = slot.seen.lock();
    if (slot.list) slot.last_read = common::clock().steady_now();
    return slot.list;
  };
  if (LedgerList hit = cached()) return hit;
  // One cold read at a time: a burst of callers after an append would otherwise each
  // parse the whole ledger at once, holding as many copies of it. Those that waited
  // mostly find the list the first one stored.
  static std::mutex cold_read;
  std::lock_guard one_at_a_time(cold_read);
  if (LedgerList hit = cached()) return hit;
  uint64_t generation = 0;
  {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    generation = slot.generation;
  }

  LedgerList list;
  try {
    const std::optional<FileBytes> file = read_whole(path);
    if (!file) return empty_list();
    list =
        std::make_shared<const std::vector<LedgerEntry>>(detail::parse_ledger_text(file->view()));
  } catch (const std::bad_alloc&) {
    // A ledger too large for memory reads like an unreadable one.
    return empty_list();
  }

  if (have_meta) {
    LedgerList replaced;
    bool stored = false;
    {
      CacheSlot& slot = cache();
      std::lock_guard lock(slot.mutex);
      if (slot.generation == generation) {
        slot.filled = true;
        slot.mtime_ns = mtime_ns;
        slot.size = size;
        slot.seen = list;
        slot.last_read = common::clock().steady_now();
        replaced = std::exchange(slot.list, list);
        stored = true;
      }
    }
    replaced.reset();
    if (stored) arm_idle_release();
  }
  if (size >= kLargeRead) release_freed_memory();
  return list;
}

void invalidate_ledger_cache() {
  LedgerList dropped;
  {
    CacheSlot& slot = cache();
    std::lock_guard lock(slot.mutex);
    ++slot.generation;
    slot.filled = false;
    dropped.swap(slot.list);
    slot.seen.reset();
  }
  invalidate_snapshot_cache();
  // A large list is freed here, outside the cache lock.
  const bool large = dropped && dropped.use_count() == 1 && dropped->size() >= kLargeList;
  dropped.reset();
  if (large) release_freed_memory();
}

bool release_idle_ledger() {
  bool released = false;
  (void)idle_release_pass(released);
  return released;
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

}  // namespace palimar::store
