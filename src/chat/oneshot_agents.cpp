#include "chat/oneshot_agents.h"

#include <array>

#include "chat/oneshot_turn.h"
#include "common/json.h"
#include "common/text.h"

namespace palimar::chat {
namespace {

bool names_model(const std::optional<std::string>& model) {
  return model && !common::is_blank(*model);
}

std::vector<std::string> codex_arguments(const TurnRequest& r,
                                         const std::optional<std::string>& model,
                                         const std::string&) {
  std::vector<std::string> a = {"exec",
                                "--json",
                                "--skip-git-repo-check",
                                "-s",
                                r.read_only ? "read-only" : "workspace-write",
                                "-C",
                                r.cwd};
  if (names_model(model)) a.insert(a.end(), {"--model", *model});
  if (!r.new_session) a.insert(a.end(), {"resume", r.session_id});
  a.push_back("-");
  return a;
}

std::vector<std::string> claude_arguments(const TurnRequest& r,
                                          const std::optional<std::string>& model,
                                          const std::string&) {
  std::vector<std::string> a = {"-p"};
  if (r.new_session) {
    a.insert(a.end(), {"--session-id", r.session_id});
  } else {
    a.insert(a.end(), {"--resume", r.session_id});
  }
  a.insert(a.end(), {"--output-format", "stream-json", "--verbose", "--include-partial-messages",
                     "--permission-mode", r.read_only ? "plan" : "acceptEdits"});
  if (names_model(model)) a.insert(a.end(), {"--model", *model});
  return a;
}

std::vector<std::string> opencode_arguments(const TurnRequest& r,
                                            const std::optional<std::string>& model,
                                            const std::string&) {
  std::vector<std::string> a = {"run", "--format", "json"};
  if (!r.new_session && !common::is_blank(r.session_id)) {
    a.insert(a.end(), {"--session", r.session_id});
  }
  if (names_model(model)) a.insert(a.end(), {"--model", *model});
  if (r.read_only) {
    a.insert(a.end(), {"--agent", "plan"});
  } else {
    a.push_back("--auto");
  }
  // The message goes on standard input: opencode run quotes a message argument that holds
  // a blank (and escapes its quotes), so the model would not get it as typed.
  return a;
}

std::vector<std::string> copilot_arguments(const TurnRequest& r,
                                           const std::optional<std::string>& model,
                                           const std::string& usage_file) {
  std::vector<std::string> a = {"-p", r.prompt};
  if (r.new_session) {
    a.insert(a.end(), {"--session-id", r.session_id});
  } else {
    a.push_back("--resume=" + r.session_id);
  }
  if (names_model(model)) a.insert(a.end(), {"--model", *model});
  if (!r.read_only) a.push_back("--allow-all-tools");
  a.insert(a.end(), {"--usage-output-file", usage_file});
  return a;
}

// The JSON-line agents: anything that is not an object is progress text of the program
// itself and is skipped.
template <void (*parse)(TurnState&, const Json&, const EmitFn&)>
void read_json_line(TurnState& turn, std::string_view line, const EmitFn& emit) {
  if (line.empty() || line.front() != '{') return;
  auto value = common::parse_json(line);
  if (value) parse(turn, *value, emit);
}

constexpr std::array kAgents = {
    OneshotAgent{.id = "codex",
                 .arguments = codex_arguments,
                 .read_line = read_json_line<parse_codex_exec_line>,
                 .passes_saved_api_key = true},
    OneshotAgent{.id = "claude-code",
                 .arguments = claude_arguments,
                 .read_line = read_json_line<parse_claude_stream_line>},
    OneshotAgent{.id = "opencode",
                 .arguments = opencode_arguments,
                 .read_line = read_json_line<parse_opencode_run_line>,
                 .counts_empty_steps = true},
    OneshotAgent{.id = "copilot-cli",
                 .arguments = copilot_arguments,
                 .read_line = parse_copilot_text_line,
                 .prompt_on_stdin = false,
                 .watched_for_silence = false,
                 .usage_in_file = true},
};

}  // namespace

const OneshotAgent* find_oneshot_agent(std::string_view agent_id) {
  for (const OneshotAgent& agent : kAgents) {
    if (agent.id == agent_id) return &agent;
  }
  return nullptr;
}

std::optional<bool> opens_empty_step(std::string_view line) {
  if (line.find("\"type\":\"step_start\"") != std::string_view::npos) return true;
  if (line.find("\"type\":\"text\"") != std::string_view::npos ||
      line.find("\"type\":\"tool") != std::string_view::npos) {
    return false;
  }
  return std::nullopt;
}

}  // namespace palimar::chat
