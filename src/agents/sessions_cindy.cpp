// Cindy, a desktop app that runs other agents, keeps each session as a JSON-lines file
// under a "pi-agent-home" folder in the roaming application data.

#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "agents/sessions_tokens.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxFiles = 80;
constexpr size_t kTokenFiles = 24;

// Position is the file's index in its root's list and decides solely whether tokens are summed;
// title, folder and message count are read for every file.
void read_one(const fs::path& file, size_t position, std::vector<AgentSession>& out) {
  uint64_t count = 0;
  std::string title, cwd;
  const bool opened =
      for_each_limited_line(file, LineLimits{262144, 500, false}, [&](std::string_view line) {
        auto obj = parse_json_object(line);
        if (!obj) return true;
        const std::string* type = string_member(*obj, "type");
        if (type == nullptr) return true;
        if (*type == "session") {
          const std::string* c = string_member(*obj, "cwd");
          // The last session line wins, and one without a cwd clears the folder an earlier line
          // gave.
          cwd = c != nullptr ? *c : std::string();
          return true;
        }
        const Json* msg = member(*obj, "message");
        if (*type != "message" || msg == nullptr || !msg->is_object()) return true;
        const std::string* role = string_member(*msg, "role");
        if (role == nullptr) return true;
        if (*role == "assistant") {
          ++count;
        } else if (*role == "user") {
          ++count;
          // A user message with no usable text is still counted, and the next one gets its chance
          // to supply the title.
          if (title.empty()) {
            const Json* content = member(*msg, "content");
            if (auto text = content != nullptr ? extract_message_text(*content) : std::nullopt)
              title = user_query_title(*text);
          }
        }
        return true;
      });
  // A log with session lines but no user or assistant message has neither title nor count and is
  // left out.
  if (!opened || (title.empty() && count == 0)) return;
  AgentSession s = session_from_file(file, "cindy", "Cindy", title, cwd, count);
  // Files at positions 0 to 23 get a token sum; from 24 on the sum is skipped, so a 0 there means
  // not counted rather than nothing used.
  s.tokens = position < kTokenFiles ? cached_file_tokens(file, sum_jsonl_usage_tokens) : 0;
  out.push_back(std::move(s));
}

}  // namespace

void read_cindy_sessions(std::vector<AgentSession>& out) {
  const fs::path roots[] = {
      platform::app_data_dir() / "Cindy" / "pi-agent-home" / "sessions",
      platform::app_data_dir() / "CindyGlobal" / "pi-agent-home" / "sessions",
  };
  for (const auto& root : roots) {
    if (!is_dir_no_link(root)) continue;
    const auto files = find_session_files(root, "jsonl", kMaxFiles);
    // The index starts again at 0 for each root, so both roots get their own 24 token sums, up to
    // 48 together.
    for (size_t i = 0; i < files.size(); ++i) read_one(files[i], i, out);
  }
}

}  // namespace palimar::agents
