#include "agents/work_timing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "agents/sessions_files.h"
#include "agents/sessions_list.h"
#include "agents/transcript_reader.h"
#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

using common::saturating_add;

constexpr int64_t kGapSeconds = 600;
// Twelve hours: session_file_work drops a session file whose creation and last write lie further
// apart.
constexpr int64_t kMaxSpanMinutes = 720;
constexpr uint64_t kMaxReadBytes = 64ull * 1024 * 1024;
constexpr size_t kMaxStamps = 200000;
constexpr size_t kMinuteCacheLimit = 2000;
constexpr auto kRecordAge = std::chrono::seconds(20);

// Entries of these three kinds add no stamp to the gap rule, so they neither start nor lengthen a
// stretch of work.
bool counts_as_work(std::string_view kind) {
  return kind != "push_result" && kind != "git_commit" && kind != "injection";
}

std::optional<int64_t> seconds_of(const std::optional<common::SystemTime>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

std::optional<int64_t> seconds_of(std::string_view text) {
  return seconds_of(common::parse_rfc3339(text));
}

std::string local_date(common::SystemTime t) { return common::format_local(t, "%Y-%m-%d"); }

// Whether `t` falls on the local day `today` (the local date of `now`). Formatting a date
// is costly across a whole ledger, and a time three days away is on another day in any
// zone, shifts included.
bool on_day(common::SystemTime t, common::SystemTime now, const std::string& today) {
  constexpr auto kFar = std::chrono::hours(72);
  if (t > now ? t - now > kFar : now - t > kFar) return false;
  return local_date(t) == today;
}

// "%Y-%m-%d[T ]%H:%M:%S[.digits]" read as UTC.
std::optional<int64_t> naive_seconds(std::string_view v) {
  // Must come first: the fixed positions read below all lie within these 19 bytes.
  if (v.size() < 19) return std::nullopt;
  auto num = [&](size_t at, size_t n) -> std::optional<int> {
    int x = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (v[i] < '0' || v[i] > '9') return std::nullopt;
      x = x * 10 + (v[i] - '0');
    }
    return x;
  };
  if (v[4] != '-' || v[7] != '-' || (v[10] != 'T' && v[10] != ' ') || v[13] != ':' || v[16] != ':')
    return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
       s = num(17, 2);
  // A second of 60 is accepted as a leap second and simply runs into the next minute in the sum
  // below.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  if (v.size() > 19) {
    // A fraction needs at least one digit. It is checked but not added, so "12:00:05.900" counts
    // as 5 seconds past noon. Any other tail, such as a zone, is refused.
    if (v[19] != '.' || v.size() == 20) return std::nullopt;
    for (size_t i = 20; i < v.size(); ++i)
      if (v[i] < '0' || v[i] > '9') return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Catches days the month doesn't have, such as 30 February, as well as a month or day of zero.
  if (!ymd.ok()) return std::nullopt;
  const auto day = std::chrono::sys_days(ymd).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(day).count() + *h * 3600 + *mi * 60 + *s;
}

// A cached result for one session file, valid while modified and size both match the file. For a
// file with a birth time created stays empty, since the caller already holds that time.
struct MinuteEntry {
  int64_t modified = 0;
  uint64_t size = 0;
  int64_t minutes = 0;
  std::optional<int64_t> created;  // the fallback creation; none: not countable
  std::optional<int64_t> newest;   // the newest stamp inside
};

struct MinuteCache {
  std::mutex mutex;
  std::unordered_map<std::string, MinuteEntry> entries;
};

// One per process: entries are keyed by file and checked against its size and time.
MinuteCache& minute_cache() {
  static MinuteCache cache;
  return cache;
}

// built is the time of the last build; while it is empty, records must not be served.
struct RecordCache {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> built;
  std::vector<SessionWorkRecord> records;
};

// One per process, beside the one session list it is built from.
RecordCache& record_cache() {
  static RecordCache cache;
  return cache;
}

// Reading stops at the end, a read error, the first line that is not UTF-8 or the cap.
std::vector<int64_t> file_stamps(const std::filesystem::path& path, uint64_t size) {
  std::vector<int64_t> stamps;
  // A file over the cap is not read at all. Without stamps, session_file_work falls back to the
  // whole span when the birth time is known and gives no result when it isn't.
  if (size == 0 || size > kMaxReadBytes) return stamps;
  for_each_file_line_within(path, kMaxReadBytes, [&](std::string_view line) {
    if (!common::is_valid_utf8(line)) return false;
    if (auto s = line_time_stamp(line)) stamps.push_back(*s);
    // Returning false ends the reading, so at most 200000 stamps are held in memory.
    return stamps.size() < kMaxStamps;
  });
  return stamps;
}

// Whole minutes, the rest cut off: 119 seconds give 1 and 59 give 0, which the callers reject as
// too short.
int64_t span_minutes(int64_t created, int64_t modified) { return (modified - created) / 60; }

struct SessionWork {
  int64_t created = 0;
  int64_t minutes = 0;
  std::optional<int64_t> newest;
};

// Gives the minutes worked in one session file, or nothing when its creation is unknown or its
// span is not between 1 and 720 minutes. The cache is asked first; on a miss the stamps are read
// and the result is stored, including a negative one for a file without birth time, so that it
// isn't read again until it changes.
std::optional<SessionWork> session_file_work(const std::filesystem::path& path,
                                             const FileTimes& times) {
  // With a birth time the span is known already, so an unsuitable file is turned away without
  // being opened or cached.
  if (times.born) {
    const int64_t span = span_minutes(*times.born, times.modified);
    if (times.modified < *times.born || span < 1 || span > kMaxSpanMinutes) return std::nullopt;
  }
  const std::string key = path.string();
  MinuteCache& cache = minute_cache();
  {
    // The lock covers the lookup and is released before the file is read. Two threads may then
    // read the same file at once, and the later one overwrites the entry.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() &&
                                           it->second.modified == times.modified &&
                                           it->second.size == times.size) {
      if (times.born) return SessionWork{*times.born, it->second.minutes, it->second.newest};
      if (!it->second.created) return std::nullopt;
      return SessionWork{*it->second.created, it->second.minutes, it->second.newest};
    }
  }
  const std::vector<int64_t> stamps = file_stamps(path, times.size);
  MinuteEntry entry{times.modified, times.size, 0, std::nullopt, std::nullopt};
  if (!stamps.empty()) entry.newest = *std::max_element(stamps.begin(), stamps.end());
  std::optional<SessionWork> work;
  int64_t created = 0;
  bool known = true;
  if (times.born) {
    created = *times.born;
  } else if (!stamps.empty()) {
    created = *std::min_element(stamps.begin(), stamps.end());
    entry.created = created;
  } else {
    known = false;
  }
  if (known) {
    const int64_t span = span_minutes(created, times.modified);
    if (times.modified >= created && span >= 1 && span <= kMaxSpanMinutes) {
      // One stamp can't show a stretch, so fewer than two give the whole span. Stamps at minutes
      // 0, 5 and 25 of a 30-minute span make two stretches and 5 minutes, thus 7. The clamp needs
      // span to be at least 1, which the condition above ensures.
      entry.minutes =
          stamps.size() >= 2 ? std::clamp<int64_t>(gap_rule_minutes(stamps), 1, span) : span;
      work = SessionWork{created, entry.minutes, entry.newest};
    } else {
      // Marks the entry as not countable; otherwise a later cache hit would return a session of 0
      // minutes instead of nothing.
      entry.created.reset();
    }
  }
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = entry;
  // Past 2000 files the whole map is emptied, the new entry included. The cost is reading files
  // again; work is already computed.
  if (cache.entries.size() > kMinuteCacheLimit) cache.entries.clear();
  return work;
}

// True for the project folder itself or anything below it. The separator test keeps siblings
// apart: "x\app" owns "x\app\src" but not "x\app2". An empty key on either side matches nothing.
bool path_belongs(const std::string& key, const std::string& project_key) {
  if (key.empty() || project_key.empty()) return false;
  return key == project_key || (key.size() > project_key.size() && key.starts_with(project_key) &&
                                key[project_key.size()] == '\\');
}

}  // namespace

// Sorts its own copy, so the stamps may come in any order and repeat. Stamps 0, 300 and 1200 split
// at the gap of 900 seconds: two stretches with 300 seconds between them give 2 + 5 = 7 minutes.
int64_t gap_rule_minutes(std::vector<int64_t> stamps) {
  if (stamps.empty()) return 0;
  std::sort(stamps.begin(), stamps.end());
  int64_t stretches = 1;
  int64_t seconds = 0;
  int64_t start = stamps.front();
  for (size_t i = 1; i < stamps.size(); ++i) {
    // A gap of exactly 600 seconds still continues the stretch.
    if (stamps[i] - stamps[i - 1] > kGapSeconds) {
      seconds = saturating_add(seconds, stamps[i - 1] - start);
      ++stretches;
      start = stamps[i];
    }
  }
  seconds = saturating_add(seconds, stamps.back() - start);
  // Seconds are summed before the division, so parts of minutes add up: two stretches of 30
  // seconds give 2 + 1 = 3.
  return saturating_add(stretches, seconds / 60);
}

// The pointers must not be null. Entries with an unreadable time are passed over, and the entries
// need not be in time order.
int64_t ledger_work_minutes(const std::vector<const store::LedgerEntry*>& entries) {
  std::vector<int64_t> stamps;
  for (const store::LedgerEntry* e : entries) {
    if (!counts_as_work(e->kind)) continue;
    if (auto s = seconds_of(e->timestamp)) stamps.push_back(*s);
  }
  return gap_rule_minutes(std::move(stamps));
}

int64_t today_work_minutes(const std::vector<store::LedgerEntry>& entries) {
  const common::SystemTime now = common::clock().now();
  const std::string today = local_date(now);
  std::vector<const store::LedgerEntry*> todays;
  for (const store::LedgerEntry& e : entries) {
    // ledger_work_minutes applies the same test again; doing it here first saves parsing times
    // that wouldn't count.
    if (!counts_as_work(e.kind)) continue;
    auto t = common::parse_rfc3339(e.timestamp);
    if (t && on_day(*t, now, today)) todays.push_back(&e);
  }
  return ledger_work_minutes(todays);
}

// Searches the raw text without parsing JSON. Keys are tried in the order listed, not in the order
// they stand in the line, and just the first occurrence of each is looked at. A key whose value
// can't be read gives way to the next key.
std::optional<int64_t> line_time_stamp(std::string_view line) {
  static constexpr std::string_view kKeys[] = {"\"timestamp\"", "\"created_at\"", "\"createdAt\"",
                                               "\"time\"", "\"updated_at\""};
  for (std::string_view key : kKeys) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) continue;
    const size_t open = at + key.size();
    // Requires the colon and quote directly after the key, so a numeric time or a space after the
    // colon is passed over. open may equal the line's length, where substr yields an empty view.
    if (line.substr(open, 2) != ":\"") continue;
    const size_t begin = open + 2;
    const size_t end = line.find('"', begin);
    if (end == std::string_view::npos) continue;
    const std::string_view value = line.substr(begin, end - begin);
    // A time with a zone is read here with its offset; one without falls through to naive_seconds
    // and is taken as UTC.
    if (auto s = seconds_of(value)) return s;
    if (auto s = naive_seconds(value)) return s;
  }
  return std::nullopt;
}

std::optional<FileTimes> file_times(const std::filesystem::path& path) {
  struct statx sx {};
  // A symbolic link is described itself rather than its target, so regular is false for it and
  // build_session_work_records skips it.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  FileTimes t;
  t.regular = S_ISREG(sx.stx_mode);
  t.size = sx.stx_size;
  t.modified = std::max<int64_t>(0, sx.stx_mtime.tv_sec);
  // The mask tells whether the birth time was really supplied. Without this test a missing one
  // would read as 0 and make the file look decades old.
  if ((sx.stx_mask & STATX_BTIME) != 0) t.born = std::max<int64_t>(0, sx.stx_btime.tv_sec);
  return t;
}

std::vector<SessionWorkRecord> build_session_work_records(
    const std::vector<AgentSession>& sessions) {
  std::vector<SessionWorkRecord> out;
  std::unordered_set<std::string> taken;
  for (const AgentSession& s : sessions) {
    if (s.source.empty()) continue;
    std::filesystem::path path(s.source);
    // Every Codex session of the index names the index as its source; its own work is
    // in its rollout file.
    if (s.agent_id == "codex") {
      auto rollout = codex_rollout_file(s);
      if (!rollout) continue;
      path = std::move(*rollout);
    }
    const std::string ext = common::to_lower(path.extension().string());
    // Database files are left out by extension before their metadata is read, as the stamps are
    // taken from lines of text.
    if (ext == ".db" || ext == ".vscdb" || ext == ".sqlite" || ext == ".sqlite3") continue;
    const auto times = file_times(path);
    if (!times || !times->regular) continue;
    // Sessions that share a file count once, and the first in list order supplies the project,
    // folder and update time. Paths that differ only in letter case are treated as the same file.
    if (!taken.insert(common::to_lower(path.string())).second) continue;
    const auto work = session_file_work(path, *times);
    if (!work) continue;
    out.push_back(SessionWorkRecord{s.project, s.cwd, s.updated_at, work->minutes, work->created,
                                    times->modified, work->newest.value_or(times->modified)});
  }
  return out;
}

std::vector<SessionWorkRecord> session_work_records() {
  RecordCache& cache = record_cache();
  // Taken before the build, so the age of the records counts from when the build began.
  const auto now = common::clock().steady_now();
  {
    std::lock_guard lock(cache.mutex);
    // A clock reading earlier than built forces a rebuild rather than giving a negative age that
    // would pass as fresh.
    if (cache.built && now >= *cache.built && now - *cache.built < kRecordAge) return cache.records;
  }
  // Runs without the lock, so a slow build doesn't block others; callers arriving together may
  // each build their own list.
  std::vector<SessionWorkRecord> records = build_session_work_records(cached_agent_sessions());
  std::lock_guard lock(cache.mutex);
  cache.built = now;
  cache.records = records;
  return records;
}

std::vector<ProjectTiming> compute_project_timing(const std::vector<store::Project>& projects,
                                                  const std::vector<TimingTodo>& todos,
                                                  const std::vector<store::LedgerEntry>& ledger,
                                                  const std::vector<SessionWorkRecord>& records,
                                                  const std::optional<std::string>& first_day) {
  const common::SystemTime now = common::clock().now();
  const std::string today = local_date(now);
  // Within the window: no window, or a readable time on or after its first local day.
  auto inside = [&](std::optional<int64_t> seconds) {
    if (!first_day) return true;
    // With a window set, a time that can't be read counts as outside it; without one it is let
    // through.
    if (!seconds) return false;
    // Zero-padded year, month and day sort as text in date order, so comparing the strings is
    // enough.
    return local_date(common::SystemTime(std::chrono::duration_cast<common::SystemTime::duration>(
               std::chrono::seconds(*seconds)))) >= *first_day;
  };
  // The entries of each project in one pass: a pass per project over a large ledger made
  // every snapshot slow.
  std::unordered_map<std::string_view, std::vector<const store::LedgerEntry*>> by_project;
  // The keys are views into the names held by projects, which must stay unchanged while the map is
  // in use. Ledger entries of other projects find no key and are dropped.
  for (const store::Project& p : projects) by_project.try_emplace(p.name);
  for (const store::LedgerEntry& e : ledger)
    if (auto it = by_project.find(e.project); it != by_project.end()) it->second.push_back(&e);
  std::vector<ProjectTiming> out;
  for (const store::Project& p : projects) {
    ProjectTiming t;
    t.project = p.name;
    t.project_id = p.id;
    int64_t sum = 0;
    int64_t timed = 0;
    for (const TimingTodo& todo : todos) {
      if (todo.project != p.name) continue;
      if (todo.status == "open")
        ++t.open_todos;
      else if (todo.status == "doing")
        ++t.doing_todos;
      else if (todo.status == "done") {
        if (!inside(seconds_of(todo.updated_at))) continue;
        ++t.done_todos;
        auto c = seconds_of(todo.created_at);
        auto u = seconds_of(todo.updated_at);
        if (!c || !u) continue;
        const int64_t minutes = std::max<int64_t>(0, (*u - *c) / 60);
        sum = saturating_add(sum, minutes);
        ++timed;
        if (t.last_done_at.empty() || todo.updated_at > t.last_done_at) {
          t.last_done_at = todo.updated_at;
          t.last_minutes = minutes;
        }
      }
    }
    if (timed > 0) t.avg_minutes = sum / timed;

    const std::string key = store::normalize_path_key(p.path);
    int64_t minutes = 0;
    int64_t spans = 0;
    std::vector<std::pair<int64_t, int64_t>> intervals;
    for (const SessionWorkRecord& r : records) {
      // A session belongs by folder or, failing that, by project name. With nested project folders
      // the same session can count for more than one project.
      const bool by_path = path_belongs(store::normalize_path_key(r.cwd), key);
      if (!by_path && (r.project.empty() || r.project != p.name)) continue;
      if (!inside(r.last_active)) continue;
      ++t.session_count;
      if (r.updated_at > t.last_session_at) t.last_session_at = r.updated_at;
      minutes = saturating_add(minutes, std::max<int64_t>(0, r.minutes));
      if (r.modified > r.created) {
        spans = saturating_add(spans, r.modified - r.created);
        intervals.emplace_back(r.created, r.modified);
      }
    }
    // Sessions that ran side by side count their shared time once.
    std::sort(intervals.begin(), intervals.end());
    int64_t covered = 0;
    int64_t reach = INT64_MIN;
    for (const auto& [from, to] : intervals) {
      // reach is the latest end so far, so just the part beyond it is new. For 0-100 and 50-150
      // covered grows by 100 and then 50, giving 150, while spans is 200.
      const int64_t start = std::max(from, reach);
      if (to > start) covered = saturating_add(covered, to - start);
      reach = std::max(reach, to);
    }
    if (spans >= 1 && covered < spans) {
      // Scales the minutes by covered / spans, rounded to the nearest whole; adding spans before
      // dividing by twice spans supplies the half. Two sessions of 30 minutes over the same hour
      // have 60 minutes, covered 3600 and spans 7200: 439200 / 14400 gives 30. The wide type holds
      // a product that could exceed 64 bits.
      const __int128 scaled = static_cast<__int128>(minutes) * covered * 2 + spans;
      minutes = static_cast<int64_t>(scaled / (static_cast<__int128>(spans) * 2));
    }
    t.session_minutes = minutes;

    std::vector<const store::LedgerEntry*> mine;
    std::vector<const store::LedgerEntry*> todays;
    for (const store::LedgerEntry* e : by_project[p.name]) {
      const auto at = common::parse_rfc3339(e->timestamp);
      if (!inside(seconds_of(at))) continue;
      mine.push_back(e);
      // todays is a subset of mine, so the test below needs no check of today_minutes: work today
      // implies ledger minutes above zero.
      if (at && on_day(*at, now, today)) todays.push_back(e);
    }
    t.ledger_minutes = ledger_work_minutes(mine);
    t.today_minutes = ledger_work_minutes(todays);

    if (t.open_todos + t.doing_todos + t.done_todos > 0 || t.session_count > 0 ||
        t.ledger_minutes > 0)
      out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const ProjectTiming& a, const ProjectTiming& b) {
    if (a.doing_todos != b.doing_todos) return a.doing_todos > b.doing_todos;
    if (a.open_todos != b.open_todos) return a.open_todos > b.open_todos;
    if (a.session_minutes != b.session_minutes) return a.session_minutes > b.session_minutes;
    return a.avg_minutes > b.avg_minutes;
  });
  return out;
}

OrderedJson project_timing_json(const std::vector<ProjectTiming>& list) {
  // Starts as an array so that an empty list is written as [] and not as null.
  OrderedJson out = OrderedJson::array();
  for (const ProjectTiming& t : list) {
    OrderedJson o = OrderedJson::object();
    o["project"] = t.project;
    o["projectId"] = t.project_id;
    o["openTodos"] = t.open_todos;
    o["doingTodos"] = t.doing_todos;
    o["doneTodos"] = t.done_todos;
    o["avgMinutes"] = t.avg_minutes;
    o["lastDoneAt"] = t.last_done_at;
    o["lastMinutes"] = t.last_minutes;
    o["sessionMinutes"] = t.session_minutes;
    o["sessionCount"] = t.session_count;
    o["lastSessionAt"] = t.last_session_at;
    o["ledgerMinutes"] = t.ledger_minutes;
    o["todayMinutes"] = t.today_minutes;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<TimingTodo> timing_todos(const OrderedJson& todos) {
  std::vector<TimingTodo> out;
  if (!todos.is_array()) return out;
  auto text = [](const OrderedJson& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const OrderedJson& t : todos) {
    if (!t.is_object()) continue;
    // The values fill TimingTodo by position. All four are strings, so a changed field order there
    // would swap them without a compile error.
    out.push_back(
        {text(t, "project"), text(t, "status"), text(t, "createdAt"), text(t, "updatedAt")});
  }
  return out;
}

// The two locks are taken one after the other and not held together, so no lock order arises
// between the caches.
void forget_session_work() {
  {
    MinuteCache& minutes = minute_cache();
    std::lock_guard lock(minutes.mutex);
    minutes.entries.clear();
  }
  RecordCache& records = record_cache();
  std::lock_guard lock(records.mutex);
  // Clearing the records alone would let session_work_records serve an empty list until the old
  // build time ran out.
  records.built.reset();
  records.records.clear();
}

}  // namespace palimar::agents
