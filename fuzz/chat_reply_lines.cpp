// Agents' output lines: every line of the input through the Codex, OpenCode and Claude
// readers (as JSON) and the Copilot reader (as text), the way a turn reads them. Tool
// outputs stay clipped, and text that came in as UTF-8 leaves as UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chat/reply_lines.h"
#include "common/json.h"
#include "common/text.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  chat::TurnState codex, opencode, claude, copilot;
  auto check = [](const std::string& kind, const std::string& t, const std::string&,
                  const chat::ChatUsage&) {
    if (!common::is_valid_utf8(t)) std::abort();
    if (kind == "tool-result" && common::count_code_points(t) > chat::kToolOutputChars + 8) {
      std::abort();
    }
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!common::is_valid_utf8(raw)) continue;  // a turn skips such lines
    std::string_view line = common::trim(raw);
    chat::parse_copilot_text_line(copilot, line, check);
    if (chat::strip_ansi(line).size() > line.size()) std::abort();
    if (line.empty() || line.front() != '{') continue;
    auto value = common::parse_json(line);
    if (!value) continue;
    chat::parse_codex_exec_line(codex, *value, check);
    chat::parse_opencode_run_line(opencode, *value, check);
    chat::parse_claude_stream_line(claude, *value, check);
  }
  for (const auto* t : {&codex, &opencode, &claude, &copilot}) {
    if (!common::is_valid_utf8(t->reply_text.str()) || !common::is_valid_utf8(t->session_id))
      std::abort();
  }
  return 0;
}
