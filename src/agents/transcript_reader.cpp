#include "agents/transcript_reader.h"

#include <sys/stat.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr uint64_t kTailBytes = 4194304;
constexpr size_t kMaxChars = 8000;
constexpr std::chrono::milliseconds kTranscriptBusyTimeout{500};

// Keeps the newest `limit` messages.
class LastMessages {
 public:
  explicit LastMessages(size_t limit) : limit_(limit) {}
  void push(std::string_view raw, const std::string& role) {
    std::string text = push_cleaned_message(raw, role);
    if (text.empty()) return;
    items_.push_back({role, std::move(text)});
    if (items_.size() > limit_) items_.pop_front();
  }
  std::vector<SessionMessage> take() {
    return {std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end())};
  }

 private:
  size_t limit_;
  std::deque<SessionMessage> items_;
};

std::string lower_extension(const std::string& source) {
  const std::string name = fs::path(source).filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return common::to_lower(std::string_view(name).substr(dot + 1));
}

// The rollout file the session's record names (a session listed from the state
// database), when it is one inside the store.
std::optional<fs::path> named_rollout(const std::string& source, const fs::path& root) {
  auto file = regular_file_within(source, root);
  if (!file || file->extension() != ".jsonl") return std::nullopt;
  return file;
}

// The rollout folders as last listed, each kept while its modification time stays: a
// file added, removed or renamed in a folder changes that folder's time. Looking a
// transcript up then costs one stat per folder instead of a listing of the whole tree.
struct RolloutFolder {
  int64_t mtime_ns = 0;
  std::vector<fs::path> folders;
  std::vector<fs::path> rollouts;
};

struct RolloutIndex {
  std::mutex mutex;
  std::map<std::string, RolloutFolder> folders;
};

RolloutIndex& rollout_index() {
  static auto* index = new RolloutIndex();
  return *index;
}

// Every ".jsonl" file below `root` (links not followed), from the index where the folders
// did not change.
std::vector<fs::path> codex_rollouts(const fs::path& root) {
  std::vector<fs::path> out;
  RolloutIndex& index = rollout_index();
  std::set<std::string> seen;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!seen.insert(dir.native()).second) continue;
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    RolloutFolder folder;
    bool cached = false;
    {
      std::lock_guard lock(index.mutex);
      auto it = index.folders.find(dir.native());
      if (it != index.folders.end() && it->second.mtime_ns == mtime) {
        folder = it->second;
        cached = true;
      }
    }
    if (!cached) {
      folder.mtime_ns = mtime;
      std::error_code ec;
      fs::directory_iterator it(dir, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (is_dir_no_link(p)) folder.folders.push_back(p);
        else if (p.filename().native().ends_with(".jsonl")) folder.rollouts.push_back(p);
      }
      std::lock_guard lock(index.mutex);
      // A folder that vanished with its parent is simply never reached again; the cap keeps
      // an index of a store that keeps moving from growing without bound.
      if (index.folders.size() > 20000) index.folders.clear();
      index.folders[dir.native()] = folder;
    }
    out.insert(out.end(), folder.rollouts.begin(), folder.rollouts.end());
    stack.insert(stack.end(), folder.folders.begin(), folder.folders.end());
  }
  return out;
}

}  // namespace

std::optional<fs::path> codex_rollout_file(const AgentSession& s) {
  const std::string& id = s.id;
  if (id.empty()) return std::nullopt;
  const fs::path root = platform::profile_dir() / ".codex" / "sessions";
  std::optional<fs::path> best = named_rollout(s.source, root);
  if (best) return best;
  int64_t best_time = 0;
  for (const fs::path& p : codex_rollouts(root)) {
    if (p.filename().native().find(id) == std::string::npos) continue;
    const auto stamp = file_stamp(p);
    if (!stamp) continue;  // gone since the folder was listed
    const int64_t t = stamp->mtime_ns;
    if (!best || t > best_time) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

namespace {

std::vector<SessionMessage> read_codex(const AgentSession& s, size_t limit) {
  const std::optional<fs::path> best = codex_rollout_file(s);
  if (!best) return {};
  LastMessages msgs(limit);
  for (const auto& line : read_tail_lines(*best)) {
    auto obj = parse_json_object(line);
    if (!obj) continue;
    const Json* payload = member(*obj, "payload");
    if (payload == nullptr || !payload->is_object()) continue;
    const std::string* type = string_member(*payload, "type");
    const std::string* role = string_member(*payload, "role");
    if (type == nullptr || *type != "message" || role == nullptr ||
        (*role != "user" && *role != "assistant"))
      continue;
    const Json* content = member(*payload, "content");
    if (auto text = content != nullptr ? extract_message_text(*content) : std::nullopt)
      msgs.push(*text, *role);
  }
  return msgs.take();
}

std::vector<SessionMessage> read_opencode_db(const AgentSession& s, size_t limit) {
  auto db = common::SqliteReadonly::open(s.source, kTranscriptBusyTimeout);
  if (!db) return {};
  auto stmt = db->prepare(
      "SELECT m.data, p.data FROM part p JOIN message m ON m.id = p.message_id WHERE p.session_id "
      "= ?1 "
      "ORDER BY p.time_created ASC, p.id ASC");
  if (!stmt || !stmt->bind_text(1, s.id)) return {};
  std::vector<SessionMessage> out;
  while (out.size() < limit) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto mdata = stmt->text(0);
    auto pdata = stmt->text(1);
    if (!mdata || !pdata) continue;
    auto part = common::parse_json(*pdata);
    auto message = common::parse_json(*mdata);
    if (!part || !message) continue;
    const std::string* type = string_member(*part, "type");
    const std::string* text = string_member(*part, "text");
    if (type == nullptr || *type != "text" || text == nullptr) continue;
    const std::string* role = string_member(*message, "role");
    const std::string r = role != nullptr ? *role : "assistant";
    std::string cleaned = push_cleaned_message(*text, r);
    if (!cleaned.empty()) out.push_back({r, std::move(cleaned)});
  }
  return out;
}

std::vector<SessionMessage> read_copilot_db(const AgentSession& s, size_t limit) {
  auto db = common::SqliteReadonly::open(s.source, kTranscriptBusyTimeout);
  if (!db) return {};
  auto stmt = db->prepare(
      "SELECT user_message, assistant_response FROM turns WHERE session_id = ?1 ORDER BY "
      "turn_index ASC");
  if (!stmt || !stmt->bind_text(1, s.id)) return {};
  std::vector<SessionMessage> out;
  while (out.size() < limit) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto user = stmt->text(0);
    auto answer = stmt->text(1);
    if (!user || !answer) continue;
    if (std::string t = push_cleaned_message(*user, "user"); !t.empty())
      out.push_back({"user", std::move(t)});
    if (std::string t = push_cleaned_message(*answer, "assistant"); !t.empty())
      out.push_back({"assistant", std::move(t)});
  }
  return out;
}

std::vector<SessionMessage> read_jsonl(const std::string& source, size_t limit) {
  LastMessages msgs(limit);
  for (const auto& line : read_tail_lines(source)) {
    auto obj = parse_json_object(line);
    if (!obj) continue;
    const Json* message = member(*obj, "message");
    const std::string* role = string_member(*obj, "type");
    if (role == nullptr) role = string_member(*obj, "role");
    if (role == nullptr && message != nullptr) role = string_member(*message, "role");
    if (role == nullptr || (*role != "user" && *role != "assistant")) continue;
    const Json* content = member(*obj, "content");
    if (content == nullptr && message != nullptr) content = member(*message, "content");
    if (content == nullptr) continue;
    if (auto text = extract_message_text(*content)) msgs.push(*text, *role);
  }
  return msgs.take();
}

}  // namespace

std::vector<SessionMessage> read_agent_transcript(const AgentSession& s, size_t limit) {
  if (limit == 0) return {};
  const std::string& id = s.agent_id;
  if (id == "trae" || id == "trae-cn" || id == "doubao" || id == "minimax-code") return {};
  if (id == "codex") return read_codex(s, limit);
  const std::string ext = lower_extension(s.source);
  // ZCode names its database "db.sqlite".
  if ((id == "opencode" || id == "zcode") && (ext == "db" || ext == "sqlite"))
    return read_opencode_db(s, limit);
  if (id == "copilot-cli" && ext == "db") return read_copilot_db(s, limit);
  if (ext == "jsonl") return read_jsonl(s.source, limit);
  return {};
}

std::string push_cleaned_message(std::string_view raw, std::string_view role) {
  std::string text(user_query_part(raw).value_or(raw));
  constexpr std::string_view kOpen = "<system-reminder>";
  constexpr std::string_view kClose = "</system-reminder>";
  while (true) {
    const size_t open = text.find(kOpen);
    const size_t close = text.find(kClose);
    if (open == std::string::npos || close == std::string::npos || open >= close) break;
    text.erase(open, close + kClose.size() - open);
  }
  std::string out(common::trim(text));
  if (out.empty()) return {};
  if (role == "user" && out.find("<system-reminder") != std::string::npos) return {};
  if (common::count_code_points(out) > kMaxChars)
    return common::truncate_code_points(out, kMaxChars) + "\n…（已截断）";
  return out;
}

std::vector<std::string> read_tail_lines(const fs::path& path) {
  std::vector<std::string> lines;
  const auto data = read_file_tail(path, kTailBytes);
  if (!data) return lines;
  std::string_view rest(*data);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(common::lossy_utf8(line));
  }
  return lines;
}

OrderedJson session_messages_json(const std::vector<SessionMessage>& messages) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& m : messages) {
    OrderedJson o = OrderedJson::object();
    o["role"] = m.role;
    o["text"] = m.text;
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace palimar::agents
