// The Antigravity IDE keeps one folder per conversation under ~/.gemini/antigravity/brain,
// each with a JSON-lines transcript.

#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxEntries = 80;

// "a<USER_REQUEST>fix it</USER_REQUEST>b" gives "fix it". Without the opening tag the whole text
// is kept; without the closing one find returns npos and substr keeps everything after the opening
// tag.
std::string request_part(std::string_view text) {
  constexpr std::string_view kOpen = "<USER_REQUEST>";
  const size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::string(text);
  std::string_view rest = text.substr(open + kOpen.size());
  return std::string(rest.substr(0, rest.find("</USER_REQUEST>")));
}

}  // namespace

void read_antigravity_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / ".gemini" / "antigravity" / "brain";
  for (const auto& entry : list_entries(root, kMaxEntries)) {
    if (!is_dir(entry.path())) continue;
    const fs::path transcript = entry.path() / ".system_generated" / "logs" / "transcript.jsonl";
    if (!is_regular(transcript)) continue;
    uint64_t count = 0;
    std::string title;
    const bool opened = for_each_limited_line(
        transcript, LineLimits{262144, 400, false}, [&](std::string_view line) {
          auto obj = parse_json_object(line);
          if (!obj) return true;
          const std::string* type = string_member(*obj, "type");
          if (type == nullptr) return true;
          if (*type == "PLANNER_RESPONSE") {
            ++count;
          } else if (*type == "USER_INPUT") {
            ++count;
            // Stays open until an input cleans to a non-empty title, so a first input without
            // content leaves the choice to a later one. The input is counted either way.
            if (title.empty()) {
              const std::string* content = string_member(*obj, "content");
              title =
                  clean_session_title(request_part(content != nullptr ? *content : std::string()));
            }
          }
          return true;
        });
    // A title is only set after its line was counted, so what this drops is a transcript that did
    // not open or held no user input or planner response among the lines read.
    if (!opened || (title.empty() && count == 0)) continue;
    AgentSession s;
    s.id = path_text(entry.path().filename());
    s.agent_id = "antigravity";
    s.agent = "Antigravity";
    s.title = title.empty() ? "（无标题会话）" : title;
    // No working folder is read from the transcript, so the start of the conversation's folder
    // name stands in as the project: "1234abcd-99" shows as "1234abcd".
    s.project = common::truncate_code_points(s.id, 8);
    s.updated_at = file_modified_rfc3339(transcript);
    s.source = path_text(transcript);
    s.message_count = count;
    out.push_back(std::move(s));
  }
}

}  // namespace palimar::agents
