#pragma once
// How long work took, estimated from time stamps: those of todos, of ledger entries and
// those inside the agents' session files. Stamps closer than ten minutes belong to one
// stretch of work; each stretch counts its length plus one minute.
//
// A session file's span runs from its creation (birth) time to its last write. Linux
// file systems that keep no birth time (or kernels that do not report it) leave the
// creation unknown; then the earliest time stamp inside the file stands for it, and a
// file without any readable stamp is not counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/sessions_record.h"
#include "common/json.h"
#include "store/ledger.h"
#include "store/project.h"

namespace palimar::agents {

struct TimingTodo {
  std::string project;
  std::string status;
  std::string created_at;
  std::string updated_at;
};

struct ProjectTiming {
  std::string project;
  std::string project_id;
  uint64_t open_todos = 0;
  uint64_t doing_todos = 0;
  uint64_t done_todos = 0;
  int64_t avg_minutes = 0;
  std::string last_done_at;
  int64_t last_minutes = 0;
  int64_t session_minutes = 0;
  uint64_t session_count = 0;
  std::string last_session_at;
  int64_t ledger_minutes = 0;
  int64_t today_minutes = 0;
};

struct SessionWorkRecord {
  std::string project;
  std::string cwd;
  std::string updated_at;
  int64_t minutes = 0;
  int64_t created = 0;  // seconds since 1970, 0 before it
  int64_t modified = 0;
  // The newest stamp inside the file, else its last write: a file touched later than its
  // last line was not worked on then.
  int64_t last_active = 0;
};

// The gap rule over stamps in seconds; 0 for none.
int64_t gap_rule_minutes(std::vector<int64_t> stamps);

int64_t ledger_work_minutes(const std::vector<const store::LedgerEntry*>& entries);
int64_t today_work_minutes(const std::vector<store::LedgerEntry>& entries);

// The stamp of one line of a session file, in seconds; none when the line has none.
std::optional<int64_t> line_time_stamp(std::string_view line);

struct FileTimes {
  std::optional<int64_t> born;  // none when the file system keeps no birth time
  int64_t modified = 0;
  uint64_t size = 0;
  bool regular = false;
};
// Metadata through statx without following a last link; none when it cannot be read.
std::optional<FileTimes> file_times(const std::filesystem::path& path);

// Records for the sessions, in list order (see the header for the creation fallback).
std::vector<SessionWorkRecord> build_session_work_records(
    const std::vector<AgentSession>& sessions);
// The same over the cached session list, reused for 20 seconds.
std::vector<SessionWorkRecord> session_work_records();
// Empties the per-file minute cache and the reused records (tests).
void forget_session_work();

// With `first_day` ("%Y-%m-%d") only the work of that local day and later counts: sessions
// last active then, ledger entries stamped then and todos finished then; the open and the
// running todos count as they stand.
std::vector<ProjectTiming> compute_project_timing(
    const std::vector<store::Project>& projects, const std::vector<TimingTodo>& todos,
    const std::vector<store::LedgerEntry>& ledger, const std::vector<SessionWorkRecord>& records,
    const std::optional<std::string>& first_day = std::nullopt);

OrderedJson project_timing_json(const std::vector<ProjectTiming>& list);
// Todo objects of work tracking ("project", "status", "createdAt", "updatedAt").
std::vector<TimingTodo> timing_todos(const OrderedJson& todos);

}  // namespace palimar::agents
