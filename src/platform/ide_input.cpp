#include "platform/ide_input.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "platform/executable_path.h"
#include "platform/process.h"

namespace palimar::platform {

namespace {

using namespace std::chrono_literals;

// The helper's own fixed waits come to about 2.3 s; a slow accessibility bus answers each
// call within its 2 s limit. This bounds a helper that hangs anyway.
constexpr auto kRunAllowance = 30s;

// Two hand-overs at once would fight over the one keyboard focus and the one clipboard.
std::mutex& hand_over_mutex() {
  static std::mutex m;
  return m;
}

std::string_view line_value(std::string_view line, std::string_view key) {
  return common::starts_with(line, key) ? line.substr(key.size()) : std::string_view{};
}

}  // namespace

IdeInputResult parse_ide_input_output(std::string_view output, int exit_code) {
  IdeInputResult r;
  r.exit_code = exit_code;
  r.runs = 1;
  const std::string text = common::lossy_utf8(output);
  std::vector<std::string> results;
  std::string first_result_line;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = common::trim_end(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (common::starts_with(line, "RESULT=")) {
      if (first_result_line.empty()) first_result_line = std::string(line);
      results.emplace_back(line_value(line, "RESULT="));
    } else if (common::starts_with(line, "STAGE=")) {
      r.stages.emplace_back(line_value(line, "STAGE="));
    }
  }
  if (!results.empty()) r.result = results.front();

  static constexpr std::array<std::pair<std::string_view, IdeInputOutcome>, 5> kOrder{{
      {"UIA_CONFIRMED", IdeInputOutcome::kConfirmed},
      {"UIA_SENT", IdeInputOutcome::kSent},
      {"UIA_FILLED", IdeInputOutcome::kFilled},
      {"NO_EDIT", IdeInputOutcome::kNoEdit},
      {"NO_WINDOW", IdeInputOutcome::kNoWindow},
  }};
  for (const auto& [value, outcome] : kOrder) {
    for (const auto& got : results) {
      if (got == value) {
        r.outcome = outcome;
        return r;
      }
    }
  }
  r.outcome = IdeInputOutcome::kFailed;
  r.failure = first_result_line.empty() ? std::string(kIdeInputNoResult) : first_result_line;
  return r;
}

IdeInputResult run_ide_input(const IdeInputRequest& request) {
  fs::path helper;
  if (request.helper) {
    helper = *request.helper;
  } else if (auto dir = executable_dir()) {
    helper = *dir / "palimar-ide-input";
  }
  ProcessOptions o;
  o.argv = {helper.string(), "--text-file", request.text_file.string()};
  if (!request.process_name.empty()) {
    o.argv.insert(o.argv.end(), {"--proc-name", request.process_name});
  }
  for (long pid : request.pids) o.argv.insert(o.argv.end(), {"--pid", std::to_string(pid)});
  if (!common::is_blank(request.title_hint)) {
    o.argv.insert(o.argv.end(), {"--title-hint", request.title_hint});
  }
  o.argv.insert(
      o.argv.end(),
      {"--timeout-ms", std::to_string(std::max<long long>(0, request.element_timeout.count()))});
  o.timeout = request.element_timeout + kRunAllowance;
  o.max_output = size_t{1} << 20;
  o.new_session = true;

  IdeInputResult r;
  if (helper.empty()) {
    r.failure = std::string(kIdeInputStartFailed);
    r.runs = 1;
    return r;
  }
  Result<ProcessResult> run = [&] {
    std::lock_guard lock(hand_over_mutex());
    return run_process(o);
  }();
  if (!run) {
    r.failure = std::string(kIdeInputStartFailed) + "：" + run.error();
    r.runs = 1;
    return r;
  }
  return parse_ide_input_output(run->out, run->exit_code);
}

IdeInputResult run_ide_input_with_retries(const IdeInputRequest& request,
                                          const IdeInputTiming& timing) {
  const int attempts = std::max(1, timing.attempts);
  IdeInputResult r;
  for (int run = 1; run <= attempts; ++run) {
    r = run_ide_input(request);
    r.runs = run;
    if (r.outcome != IdeInputOutcome::kNoWindow || run == attempts) break;
    std::this_thread::sleep_for(timing.pause);
  }
  return r;
}

std::optional<std::string> ide_process_name(std::string_view agent_id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kApps{{
      {"cursor", "Cursor"},
      {"windsurf", "Windsurf"},
      {"trae", "Trae"},
      {"trae-cn", "Trae CN"},
      {"qoder", "Qoder"},
      {"qoder-cn", "Qoder CN"},
      {"minimax-code", "MiniMax Code"},
      {"doubao", "Doubao"},
      {"codebuddy", "CodeBuddy CN"},
  }};
  for (const auto& [id, name] : kApps) {
    if (id == agent_id) return std::string(name);
  }
  return std::nullopt;
}

IdeAccessibilityEnv ide_accessibility_env(std::optional<std::string_view> gtk_modules) {
  IdeAccessibilityEnv env;
  env.set.emplace_back("ACCESSIBILITY_ENABLED", "1");
  // GTK_MODULES is a ":"-separated list; keep what the user had and add what is missing.
  std::vector<std::string> modules;
  if (gtk_modules) {
    std::string_view rest = *gtk_modules;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      if (!item.empty()) modules.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view needed : {"gail", "atk-bridge"}) {
    bool have = false;
    for (const auto& m : modules) have = have || m == needed;
    if (!have) modules.emplace_back(needed);
  }
  std::string joined;
  for (const auto& m : modules) {
    if (!joined.empty()) joined += ':';
    joined += m;
  }
  env.set.emplace_back("GTK_MODULES", joined);
  env.unset.emplace_back("NO_AT_BRIDGE");
  return env;
}

IdeAccessibilityEnv ide_accessibility_env() {
  const char* value = std::getenv("GTK_MODULES");
  return ide_accessibility_env(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace palimar::platform
