#include "chat/agent_cli.h"

#include <unistd.h>

#include <fstream>

#include "common/file_io.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace palimar::chat {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_executable(const fs::path& p) { return is_file(p) && ::access(p.c_str(), X_OK) == 0; }

// A script Node should run: a .js/.mjs/.cjs file, or one whose first line names node.
bool is_node_script(const fs::path& p) {
  const std::string ext = common::to_lower(p.extension().string());
  if (ext == ".js" || ext == ".mjs" || ext == ".cjs") return true;
  auto head = common::read_regular_file_prefix(p, 256);
  if (!head || !common::starts_with(*head, "#!")) return false;
  const std::string first = head->substr(0, head->find('\n'));
  return first.find("node") != std::string::npos;
}

std::vector<std::string> node_command(const fs::path& launcher_folder) {
  const fs::path beside = launcher_folder / "node";
  if (is_executable(beside)) return {beside.string()};
  if (auto found = platform::find_executable("node")) return {found->string()};
  return {"node"};
}

// What a launcher leads to, when that is a program under node_modules.
std::optional<std::vector<std::string>> command_for_target(const fs::path& target,
                                                           const fs::path& folder) {
  if (target.string().find("node_modules") == std::string::npos || !is_file(target)) {
    return std::nullopt;
  }
  if (is_node_script(target)) {
    auto argv = node_command(folder);
    argv.push_back(target.string());
    return argv;
  }
  if (is_executable(target)) return std::vector<std::string>{target.string()};
  return std::nullopt;
}

std::optional<std::string> npmrc_prefix() {
  auto text = common::read_file(platform::profile_dir() / ".npmrc");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = common::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!common::starts_with(line, "prefix")) continue;
    std::string_view after = common::trim(line.substr(6));
    if (after.empty() || after.front() != '=') continue;
    std::string_view value = common::trim(after.substr(1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) continue;
    if (value.front() == '~')
      return (platform::profile_dir().string() + std::string(value.substr(1)));
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string agent_program_name(std::string_view agent_id) {
  if (agent_id == "claude-code") return "claude";
  if (agent_id == "copilot-cli") return "copilot";
  if (agent_id == "opencode") return "opencode";
  return "codex";
}

std::vector<fs::path> npm_launcher_folders() {
  std::vector<fs::path> out;
  if (auto p = platform::env_var("NPM_CONFIG_PREFIX"); p && !p->empty()) {
    out.push_back(fs::path(*p) / "bin");
  }
  if (auto p = npmrc_prefix()) out.push_back(fs::path(*p) / "bin");
  out.push_back(platform::profile_dir() / ".npm-global" / "bin");
  return out;
}

std::vector<std::string> cmd_launcher_targets(std::string_view text, std::string_view folder) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t q = text.find('"', start);
    std::string_view piece =
        text.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
    std::string replaced = common::replace_all(piece, "%dp0%", folder);
    if (replaced.find("node_modules") != std::string::npos) out.push_back(std::move(replaced));
    if (q == std::string_view::npos) break;
    start = q + 1;
  }
  return out;
}

Result<AgentCommand> find_agent_cli(std::string_view agent_id) {
  AgentCommand cmd;
  cmd.program = agent_program_name(agent_id);
  const std::string& name = cmd.program;
  for (const fs::path& folder : npm_launcher_folders()) {
    const fs::path launcher = folder / name;
    std::error_code ec;
    if (fs::is_symlink(launcher, ec) || is_file(launcher)) {
      fs::path target = fs::weakly_canonical(launcher, ec);
      if (!ec) {
        if (auto argv = command_for_target(target, folder)) {
          cmd.argv = std::move(*argv);
          return cmd;
        }
      }
    }
    if (auto text = common::read_file(folder / (name + ".cmd"))) {
      for (const std::string& t : cmd_launcher_targets(*text, folder.string())) {
        fs::path target(common::replace_all(t, "\\", "/"));
        if (auto argv = command_for_target(target, folder)) {
          cmd.argv = std::move(*argv);
          return cmd;
        }
      }
    }
  }
  if (auto found = platform::find_executable(name)) {
    cmd.argv = {found->string()};
    return cmd;
  }
  const fs::path local = platform::profile_dir() / ".local" / "bin" / name;
  if (is_executable(local)) {
    cmd.argv = {local.string()};
    return cmd;
  }
  return make_error("没有找到 " + name + " 命令，请先确认它已安装并在 PATH 里");
}

std::optional<std::string> codex_api_key() {
  auto text = common::read_file(platform::profile_dir() / ".codex" / "auth.json");
  if (!text) return std::nullopt;
  auto parsed = common::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* key : {"OPENAI_API_KEY", "openai_api_key", "CODEX_API_KEY"}) {
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) continue;
    std::string_view v = common::trim(it->template get_ref<const std::string&>());
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace palimar::chat
