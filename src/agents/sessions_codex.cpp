// Codex keeps an index of its sessions (~/.codex/session_index.jsonl: id, thread name,
// last update) and one JSON-lines rollout per session under ~/.codex/sessions, which
// gives the working folder and the token total. The two are joined by session id.
// Versions that write no index keep their threads in a SQLite database instead
// (~/.codex/state_<n>.sqlite, table `threads`), whose rows name their rollout files.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/saturating.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxRollouts = 48;
constexpr size_t kHeaderBytes = 131072;
constexpr uint64_t kTailBytes = 524288;
constexpr uint64_t kIndexBytes = 2097152;
constexpr size_t kIndexLines = 400;

struct Rollout {
  std::string cwd;
  int64_t tokens = 0;
  std::vector<TimedTokens> timed;
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

void add_ids(std::vector<std::string>& ids, const Json& obj,
             std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const std::string* v = string_member(obj, k);
    if (v != nullptr && !v->empty() && std::find(ids.begin(), ids.end(), *v) == ids.end())
      ids.push_back(*v);
  }
}

// What one rollout file tells: the ids it belongs to (the header's, then the reports'),
// its working folder and its token total.
struct RolloutFile {
  std::vector<std::string> ids;
  Rollout rollout;
};

std::optional<RolloutFile> read_rollout_file(const fs::path& file) {
  auto head = platform::read_file_prefix(file, kHeaderBytes);
  if (!head) return std::nullopt;
  const std::string text = common::lossy_utf8(*head);
  std::optional<Json> header;
  for (auto line : split_lines(text)) {
    auto obj = parse_json_object(line);
    if (!obj) continue;
    const std::string* type = string_member(*obj, "type");
    if (type != nullptr && *type == "session_meta") {
      header = std::move(obj);
      break;
    }
  }
  if (!header) return std::nullopt;
  std::string cwd;
  std::vector<std::string> ids;
  if (const Json* payload = member(*header, "payload");
      payload != nullptr && payload->is_object()) {
    if (const std::string* c = string_member(*payload, "cwd")) cwd = *c;
    add_ids(ids, *payload, {"session_id", "id"});
  }
  if (ids.empty()) return std::nullopt;

  int64_t total = 0;
  // Each report gives the thread's total so far: what it adds to the one before was
  // spent at its own time, and the additions of the dated reports sum to the last total.
  std::vector<TimedTokens> timed;
  std::vector<std::string> tail_ids;
  const std::string tail =
      common::lossy_utf8(read_file_tail(file, kTailBytes).value_or(std::string()));
  for (auto line : split_lines(tail)) {
    auto obj = parse_json_object(line);
    if (!obj) continue;
    const std::string* type = string_member(*obj, "type");
    const Json* payload = member(*obj, "payload");
    if (type == nullptr || *type != "token_usage_record" || payload == nullptr) continue;
    const Json* usage = nullptr;
    for (const char* k : {"thread_token_usage", "turn_token_usage", "usage"}) {
      if ((usage = member(*payload, k)) != nullptr) break;
    }
    if (usage != nullptr) {
      const int64_t before = total;
      const Json* t = member(*usage, "total_tokens");
      if (t != nullptr && as_i64(*t)) {
        total = *as_i64(*t);
      } else {
        total = saturating_add(i64_member_or_zero(*usage, "input_tokens"),
                               i64_member_or_zero(*usage, "output_tokens"));
      }
      const std::string* when = string_member(*obj, "timestamp");
      if (auto at = when != nullptr ? common::parse_rfc3339(*when) : std::nullopt) {
        const int64_t seconds =
            std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
        add_timed_tokens(timed, seconds, common::saturating_sub(total, before));
      }
    }
    add_ids(tail_ids, *payload, {"thread_id", "session_id"});
  }
  ids.insert(ids.end(), tail_ids.begin(), tail_ids.end());
  return RolloutFile{std::move(ids), Rollout{std::move(cwd), total, std::move(timed)}};
}

void read_rollout(const fs::path& file, std::map<std::string, Rollout>& map) {
  auto read = read_rollout_file(file);
  if (!read) return;
  for (const auto& id : read->ids) {
    auto [it, inserted] = map.try_emplace(id, read->rollout);
    if (!inserted) {
      if (read->rollout.tokens > it->second.tokens) {
        it->second.tokens = read->rollout.tokens;
        it->second.timed = read->rollout.timed;
      }
      if (it->second.cwd.empty()) it->second.cwd = read->rollout.cwd;
    }
  }
}

// The state database with the highest number n of "state_<n>.sqlite" in the folder.
std::optional<fs::path> newest_state_db(const fs::path& codex_home) {
  std::optional<fs::path> best;
  uint64_t best_n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(codex_home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    constexpr std::string_view kPrefix = "state_", kSuffix = ".sqlite";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
      continue;
    const std::string_view digits = std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    uint64_t n = 0;
    auto [at, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (err != std::errc() || at != digits.data() + digits.size()) continue;
    if (!is_regular(it->path())) continue;
    if (!best || n > best_n) {
      best = it->path();
      best_n = n;
    }
  }
  return best;
}

// One record per thread of the state database whose rollout file lies in the session
// store, newest first, as many as the rollouts the index way reads.
void read_state_db(const fs::path& codex_home, const fs::path& db_path,
                   std::vector<AgentSession>& out) {
  auto db = common::SqliteReadonly::open(db_path, kCodexStateBusyTimeout);
  if (!db) return;
  auto stmt = db->prepare(
      "SELECT id, rollout_path, updated_at, cwd, title FROM threads ORDER BY updated_at DESC "
      "LIMIT 400");
  if (!stmt) return;
  const fs::path store = codex_home / "sessions";
  size_t listed = 0;
  while (listed < kMaxRollouts) {
    auto row = stmt->step();
    if (!row || !*row) break;
    const auto id = stmt->text(0);
    const auto rollout_path = stmt->text(1);
    if (!id || id->empty() || !rollout_path) continue;
    // The row names its file; one that is gone, or lies outside the store, is not read.
    const auto file = regular_file_within(*rollout_path, store);
    if (!file) continue;
    const auto rollout = read_rollout_file(*file);
    ++listed;
    AgentSession s;
    s.id = *id;
    s.agent_id = "codex";
    s.agent = "Codex";
    const auto title = stmt->text(4);
    s.title = title ? *title : "（无标题会话）";
    const auto cwd = stmt->text(3);
    if (cwd && !common::trim(*cwd).empty()) {
      s.cwd = *cwd;
    } else if (rollout) {
      s.cwd = rollout->rollout.cwd;
    }
    if (rollout) {
      s.tokens = rollout->rollout.tokens;
      s.timed_tokens = rollout->rollout.timed;
    }
    s.project = last_component(s.cwd);
    if (const auto updated = stmt->integer(2)) s.updated_at = rfc3339_seconds_local(*updated);
    s.source = path_text(*file);
    out.push_back(std::move(s));
  }
}

}  // namespace

void read_codex_sessions(std::vector<AgentSession>& out) {
  const fs::path home = platform::profile_dir() / ".codex";
  const fs::path index = home / "session_index.jsonl";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(index, ec))) {
    if (const auto db = newest_state_db(home)) read_state_db(home, *db, out);
    return;
  }
  // The index is appended to, so its newest sessions are at its end.
  auto data = read_file_tail(index, kIndexBytes);
  if (!data) return;

  std::map<std::string, Rollout> rollouts;
  for (const auto& file : find_session_files(home / "sessions", "jsonl", kMaxRollouts))
    read_rollout(file, rollouts);

  std::vector<std::string_view> lines;
  {
    auto all = split_lines(*data);
    for (auto it = all.rbegin(); it != all.rend() && lines.size() < kIndexLines; ++it) {
      if (common::is_valid_utf8(*it)) lines.push_back(*it);
    }
    std::reverse(lines.begin(), lines.end());
  }
  // Later lines describe the same session more recently, so the last one per id wins.
  std::vector<std::pair<std::string, Json>> winners;
  std::set<std::string> seen;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto obj = parse_json_object(*it);
    if (!obj) continue;
    const std::string* id = string_member(*obj, "id");
    if (id == nullptr || id->empty() || !seen.insert(*id).second) continue;
    winners.emplace_back(*id, std::move(*obj));
  }
  std::reverse(winners.begin(), winners.end());

  const std::string source = path_text(index);
  for (auto& [id, obj] : winners) {
    AgentSession s;
    s.id = id;
    s.agent_id = "codex";
    s.agent = "Codex";
    const std::string* name = string_member(obj, "thread_name");
    s.title = name != nullptr ? *name : "（无标题会话）";
    if (auto r = rollouts.find(id); r != rollouts.end()) {
      s.cwd = r->second.cwd;
      s.tokens = r->second.tokens;
      s.timed_tokens = r->second.timed;
    }
    s.project = last_component(s.cwd);
    if (const std::string* u = string_member(obj, "updated_at")) s.updated_at = *u;
    s.source = source;
    out.push_back(std::move(s));
  }
}

}  // namespace palimar::agents
