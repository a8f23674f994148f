// Claude Code keeps one JSON-lines log per session under ~/.claude/projects/<project>/.
// Sessions whose working folder lies in certain desktop agents' folders were run by those
// agents through Claude Code and are listed under their ids.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "agents/sessions_usage_scan.h"
#include "agents/work_timing.h"
#include "common/hash.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxFiles = 100;

struct AgentName {
  const char* id;
  const char* name;
};

std::string path_key(std::string_view text) {
  return common::to_lower(common::replace_all(text, "/", "\\"));
}

AgentName agent_for_cwd(std::string_view cwd) {
  const std::string key = path_key(cwd);
  const auto has = [&](std::string_view needle) { return key.find(needle) != std::string::npos; };
  // The desktop app's own folders, in their Windows and their local spelling.
  const std::string roaming = path_key(path_text(platform::app_data_dir() / "cindy"));
  const std::string programs =
      path_key(path_text(platform::local_app_data_dir() / "programs" / "cindy"));
  if (has("\\appdata\\roaming\\cindy") || has("\\appdata\\local\\programs\\cindy") ||
      has(roaming) || has(programs))
    return {"cindy", "Cindy"};
  if (has("\\doubao\\")) return {"doubao", "豆包"};
  if (has("openmotion")) return {"openmotion", "OpenMotion"};
  if (has("\\tencent\\marvis")) return {"marvis", "Marvis"};
  if (has("deepseekharness")) return {"deepseek-cli", "DeepSeek Harness"};
  return {"claude-code", "Claude Code"};
}

// A message's usage and the time of the line that last reported it.
struct MessageUsage {
  int64_t tokens = 0;
  std::optional<int64_t> at;
};

// What a log's usage comes to: the total, and the part of it each quarter hour used.
struct FileTokens {
  int64_t total = 0;
  std::vector<TimedTokens> timed;
};

// The token total of a log is kept with the state of its last complete line, so a log
// that only grew is read from where the previous pass stopped.
struct TokenState {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  uint64_t offset = 0;      // bytes up to and including the last complete line read
  uint64_t last_start = 0;  // where that line starts, and a hash of it with its line feed
  uint64_t last_hash = 0;
  int64_t running = 0;                     // usage of lines without a message id or a time
  std::vector<TimedTokens> running_timed;  // usage of lines without a message id, by time
  std::map<std::string, MessageUsage> per_id;
  bool stopped = false;  // a line that is not UTF-8 ended reading for good
  FileTokens result;

  FileTokens sum() const {
    FileTokens out{running, running_timed};
    for (const TimedTokens& t : running_timed) out.total = saturating_add(out.total, t.tokens);
    for (const auto& [id, n] : per_id) {
      out.total = saturating_add(out.total, n.tokens);
      if (n.at) add_timed_tokens(out.timed, *n.at, n.tokens);
    }
    return out;
  }
};

std::mutex g_token_mutex;
std::map<std::string, TokenState>& token_cache() {
  static auto* m = new std::map<std::string, TokenState>();
  return *m;
}

void apply_token_line(TokenState& st, UsageLineScanner& scanner, UsageLine& found,
                      std::string_view line) {
  // Most lines of a long log (the user's turns, tool results) carry no usage; looking for
  // the key first spares them the scan.
  if (line.find("\"usage\"") == std::string_view::npos) return;
  if (!scanner.scan(line, found) || !found.has_usage) return;
  // Usage counts on the day it was spent, whenever the log was last written.
  const std::optional<int64_t> at = line_time_stamp(line);
  if (found.has_id) {
    if (found.tokens > 0) st.per_id[found.id] = MessageUsage{found.tokens, at};
  } else if (at) {
    add_timed_tokens(st.running_timed, *at, found.tokens);
  } else {
    st.running = saturating_add(st.running, found.tokens);
  }
}

// Reads the log from st.offset up to `size` bytes; false when it cannot be read.
bool read_token_lines(const fs::path& path, uint64_t size, TokenState& st) {
  const auto file = AgentFile::open(path);
  if (!file) return false;
  size = std::min(size, file->size());
  if (st.offset > 0) {
    // The last line read must still be in its place, or the log was rewritten.
    const size_t length = static_cast<size_t>(st.offset - st.last_start);
    const std::string last = file->read_at(st.last_start, length);
    if (last.size() != length || common::fnv1a64(last) != st.last_hash) return false;
  }
  UsageLineScanner scanner;
  UsageLine found;
  uint64_t pos = st.offset;
  // Lines are read in place from a block; only one that spans two blocks is copied.
  std::vector<char> block(size_t{1} << 18);
  std::string pending;
  // The last complete line, whose hash (line feed included) is taken once at the end.
  std::string last;
  std::string_view last_line;
  bool read_any = false;
  while (pos < size && !st.stopped) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - pos));
    const size_t got = file->read_into(pos, block.data(), want);
    if (got == 0) break;
    pos += got;
    std::string_view chunk(block.data(), got);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view raw;
      if (pending.empty()) {
        raw = chunk.substr(0, nl);
      } else {
        pending.append(chunk.substr(0, nl));
        last.swap(pending);
        pending.clear();
        raw = last;
      }
      chunk.remove_prefix(nl + 1);
      last_line = raw;
      read_any = true;
      st.last_start = st.offset;
      st.offset += raw.size() + 1;
      std::string_view line = raw;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!common::is_valid_utf8(line)) {
        st.stopped = true;
        break;
      }
      apply_token_line(st, scanner, found, line);
    }
    // The block is about to be reused.
    if (read_any && last_line.data() != last.data()) {
      last.assign(last_line);
      last_line = last;
    }
  }
  if (read_any) {
    last.push_back('\n');
    st.last_hash = common::fnv1a64(last);
  }
  st.result = st.sum();
  if (!st.stopped && !pending.empty() && common::is_valid_utf8(pending)) {
    // A last line without its line feed yet counts now but is read again next time.
    TokenState tail = st;
    apply_token_line(tail, scanner, found, pending);
    st.result = tail.sum();
  }
  return true;
}

FileTokens claude_file_tokens(const fs::path& path) {
  const auto stamp = file_stamp(path);
  if (!stamp) return {};
  const std::string key = path.native();
  TokenState base;
  {
    std::lock_guard lock(g_token_mutex);
    auto it = token_cache().find(key);
    if (it != token_cache().end()) {
      if (it->second.mtime_ns == stamp->mtime_ns && it->second.size == stamp->size)
        return it->second.result;
      if (stamp->size > it->second.size && !it->second.stopped && it->second.offset <= stamp->size)
        base = it->second;
    }
  }
  TokenState st = base;
  if (!read_token_lines(path, stamp->size, st)) {
    if (base.offset == 0) return {};
    st = TokenState{};
    if (!read_token_lines(path, stamp->size, st)) return {};
  }
  st.mtime_ns = stamp->mtime_ns;
  st.size = stamp->size;
  std::lock_guard lock(g_token_mutex);
  token_cache()[key] = st;
  return st.result;
}

// What a log's first lines tell about its session, kept per file version like the token
// state so that a rescan with nothing changed reads no log again.
struct Heading {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  bool opened = false;
  std::string cwd, title;
  uint64_t count = 0;
};

std::mutex g_heading_mutex;
std::map<std::string, Heading>& heading_cache() {
  static auto* m = new std::map<std::string, Heading>();
  return *m;
}

Heading read_heading(const fs::path& file) {
  Heading h;
  std::set<std::string> seen;
  h.opened = for_each_limited_line(file, LineLimits{262144, 400, true}, [&](std::string_view line) {
    auto obj = parse_json_object(line);
    if (!obj) return true;
    if (h.cwd.empty()) {
      if (const std::string* c = string_member(*obj, "cwd"); c != nullptr && !c->empty())
        h.cwd = *c;
    }
    const std::string* type = string_member(*obj, "type");
    if (type == nullptr || (*type != "user" && *type != "assistant")) return true;
    const Json* msg = member(*obj, "message");
    if (const std::string* id = msg != nullptr ? string_member(*msg, "id") : nullptr) {
      if (!seen.insert(*id).second) return true;
    }
    ++h.count;
    if (*type == "user" && h.title.empty() && msg != nullptr) {
      if (const Json* content = member(*msg, "content")) {
        if (auto text = extract_message_text(*content)) {
          std::string t = clean_session_title(*text);
          if (!t.empty() && t.find("system-reminder") == std::string::npos &&
              t.find("local-command") == std::string::npos)
            h.title = std::move(t);
        }
      }
    }
    return true;
  });
  return h;
}

Heading cached_heading(const fs::path& file) {
  const auto stamp = file_stamp(file);
  if (!stamp) return read_heading(file);
  const std::string key = file.native();
  {
    std::lock_guard lock(g_heading_mutex);
    auto it = heading_cache().find(key);
    if (it != heading_cache().end() && it->second.mtime_ns == stamp->mtime_ns &&
        it->second.size == stamp->size)
      return it->second;
  }
  Heading h = read_heading(file);
  h.mtime_ns = stamp->mtime_ns;
  h.size = stamp->size;
  std::lock_guard lock(g_heading_mutex);
  heading_cache()[key] = h;
  return h;
}

void read_one(const fs::path& file, std::vector<AgentSession>& out) {
  const Heading h = cached_heading(file);
  const std::string& cwd = h.cwd;
  const std::string& title = h.title;
  const uint64_t count = h.count;
  const bool opened = h.opened;
  if (!opened || (title.empty() && count == 0)) return;
  const AgentName agent = agent_for_cwd(cwd);
  AgentSession s = session_from_file(file, agent.id, agent.name, title, cwd, count);
  if (s.project.empty()) s.project = last_component(path_text(file.parent_path()));
  FileTokens tokens = claude_file_tokens(file);
  s.tokens = tokens.total;
  s.timed_tokens = std::move(tokens.timed);
  out.push_back(std::move(s));
}

}  // namespace

void read_claude_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / ".claude" / "projects";
  const std::vector<fs::path> files = find_session_files(root, "jsonl", kMaxFiles);
  // The logs are independent: a cold read spreads them over a few threads, and the
  // sessions keep the order of the files.
  std::vector<std::vector<AgentSession>> per_file(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) read_one(files[i], per_file[i]);
  };
  const size_t wanted =
      std::min<size_t>({files.size() / 4, std::max(1u, std::thread::hardware_concurrency()), 8});
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the calling thread does the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (auto& list : per_file)
    for (AgentSession& s : list) out.push_back(std::move(s));
}

}  // namespace palimar::agents
