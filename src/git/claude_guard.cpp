/*
 * Puts two sh wrappers into the hooks directory and registers them in Claude Code's settings, so
 * that matching tool calls pass through the guard helper first. The installer tries the helper,
 * writes the scripts, then backs up and merges the settings, so an entry it adds names a script
 * that has already been written. An error ends the run where it occurs: scripts written by then
 * stay, while the settings file is replaced only as the last step. A repeated run rewrites the
 * scripts and adds only the entries that are missing.
 */
#include "git/claude_guard.h"

#include <sys/stat.h>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/process.h"
#include "store/backups.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBashScript = "claude_bash_guard.sh";
constexpr const char* kWriteScript = "claude_write_guard.sh";

// Within single quotes sh gives no character a special meaning, so only the quote itself needs
// care: it closes the string, adds an escaped quote and opens a new string. `a'b` becomes
// `'a'\''b'`.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Claude Code treats exit 2 as a refusal and any other failure as a warning that lets
// the tool run; a helper that is gone or breaks must refuse, never let everything by.
std::string script_text(const char* title, const fs::path& helper, const char* mode) {
  const std::string quoted = sh_quote(helper.string());
  return std::string("#!/bin/sh\n# Palimar PreToolUse guard (") + title + ")\nHELPER=" + quoted +
         "\n"
         "if [ ! -x \"$HELPER\" ]; then\n"
         "  echo \"Palimar 守卫：找不到守卫程序 $HELPER，已拒绝本次操作。请在 Palimar 中重新安装 "
         "Claude Code 守卫。\" >&2\n"
         "  exit 2\n"
         "fi\n"
         "\"$HELPER\" " +
         mode +
         "\n"
         "STATUS=$?\n"
         "if [ \"$STATUS\" -ne 0 ]; then\n"
         "  echo \"Palimar 守卫：守卫程序运行失败（退出码 $STATUS），已拒绝本次操作。\" >&2\n"
         "  exit 2\n"
         "fi\n"
         "exit 0\n";
}

// The helper answers an empty tool call with silence and exit 0; anything else means the
// wrappers would refuse every tool call, so nothing is installed.
Status helper_runs(const fs::path& helper) {
  platform::ProcessOptions o;
  o.argv = {helper.string(), "bash"};
  o.stdin_data = "{}";
  // The time-out message below spells out the same 10 seconds, so the two must change together.
  o.timeout = std::chrono::seconds(10);
  auto run = platform::run_process(o);
  std::string why;
  if (!run)
    why = run.error();
  else if (!run->succeeded())
    why = run->timed_out ? "没有在 10 秒内结束" : "退出码 " + std::to_string(run->exit_code);
  else if (!common::trim(run->out).empty())
    why = "输出不符合预期";
  if (why.empty()) return {};
  return make_error("守卫程序 " + helper.string() + " 无法运行（" + why +
                    "），未安装 Claude Code 守卫。");
}

// Looks for the script's file name anywhere in a command, not for the exact command, so an entry
// with another directory or other quoting also counts as present. Elements of an unexpected shape
// are passed over, since users and other tools write to this list too.
bool entry_names(const Json& element, const char* script) {
  if (!element.is_object()) return false;
  auto hooks = element.find("hooks");
  if (hooks == element.end() || !hooks->is_array()) return false;
  for (const Json& h : *hooks) {
    if (!h.is_object()) continue;
    auto cmd = h.find("command");
    if (cmd != h.end() && cmd->is_string() &&
        cmd->get<std::string>().find(script) != std::string::npos)
      return true;
  }
  return false;
}

Json hook_entry(const char* matcher, const std::string& command) {
  Json inner = Json::object();
  inner["type"] = "command";
  inner["command"] = command;
  Json entry = Json::object();
  entry["matcher"] = matcher;
  entry["hooks"] = Json::array({inner});
  return entry;
}

}  // namespace

OrderedJson claude_guard_result_to_json(const ClaudeGuardResult& r) {
  OrderedJson j;
  j["settingsPath"] = r.settings_path;
  j["installed"] = r.installed;
  j["scripts"] = r.scripts;
  j["message"] = r.message;
  return j;
}

Result<ClaudeGuardResult> install_claude_guard(const fs::path& helper) {
  const fs::path claude_dir = store::home_dir() / ".claude";
  std::error_code ec;
  // The status of the link itself is asked for, so a ~/.claude that is a link counts as present
  // whatever it points to.
  if (!fs::exists(fs::symlink_status(claude_dir, ec)))
    return make_error("未检测到 Claude Code（~/.claude 不存在）。");
  // Comes before the first write: when the helper does not run, neither the scripts nor the
  // settings have been touched.
  PALIMAR_TRY(helper_runs(helper));
  const fs::path hooks = store::hooks_dir();
  fs::create_directories(hooks, ec);
  if (ec) return make_error("创建 hooks 目录失败：" + ec.message());
  const fs::path bash_script = hooks / kBashScript;
  const fs::path write_script = hooks / kWriteScript;
  for (auto [path, title, mode] :
       {std::tuple{bash_script, "Bash", "bash"}, std::tuple{write_script, "Write/Edit", "write"}}) {
    // Written on every run, even when the settings already name the scripts, so a changed helper
    // path takes effect by installing again.
    if (Status s =
            common::write_file_atomic(path, script_text(title, helper, mode), fs::perms(0700));
        !s)
      return make_error("写入守卫脚本失败：" + s.error());
  }

  // A settings file that is a link is edited where it points, so the link survives.
  fs::path settings = claude_dir / "settings.json";
  // A dangling link counts as existing, so it goes through the read below instead of being taken
  // for a missing file and starting from an empty object.
  const bool exists = fs::exists(fs::symlink_status(settings, ec));
  if (exists && fs::is_symlink(fs::symlink_status(settings, ec))) {
    const fs::path target = fs::canonical(settings, ec);
    if (!ec) settings = target;
  }
  Json root = Json::object();
  if (exists) {
    auto text = common::read_file(settings);
    PALIMAR_TRY(text);
    auto parsed = common::parse_json(*text);
    if (!parsed)
      return make_error("~/.claude/settings.json 不是合法 JSON，已放弃合并以免破坏配置：" +
                        parsed.error());
    root = std::move(*parsed);
    // The backup takes the text as it was read, not the parsed value, so the user's own formatting
    // and key order are kept there.
    const std::string stamp = common::format_local(common::clock().now(), common::kStampMillis);
    const fs::path copy =
        store::unique_stamped_path(store::backups_dir(), "claude-settings-", stamp, ".json");
    fs::create_directories(store::backups_dir(), ec);
    if (common::write_file_atomic(copy, *text, fs::perms(0600)))
      store::write_backup_meta(settings, copy);
  }
  if (!root.is_object()) return make_error("settings.json 根节点不是对象");
  // Indexing adds a missing key as null, so an absent key and an explicit null both become an
  // empty container. A value of another type is refused, because replacing it would destroy the
  // user's settings.
  Json& hooks_value = root["hooks"];
  if (hooks_value.is_null()) hooks_value = Json::object();
  if (!hooks_value.is_object()) return make_error("hooks 字段不是对象");
  Json& pre = hooks_value["PreToolUse"];
  if (pre.is_null()) pre = Json::array();
  if (!pre.is_array()) return make_error("PreToolUse 不是数组");

  int added = 0;
  for (auto [script, path, matcher] :
       {std::tuple{kBashScript, bash_script, "Bash"},
        std::tuple{kWriteScript, write_script, "Edit|Write|MultiEdit"}}) {
    bool present = false;
    for (const Json& element : pre)
      if (entry_names(element, script)) present = true;
    if (present) continue;
    // The command is shell text, so the path is quoted again here; a data directory with a space
    // in its name would otherwise split into two words.
    pre.push_back(hook_entry(matcher, "/bin/sh " + sh_quote(path.string())));
    ++added;
  }
  if (Status s = common::write_file_atomic(settings, common::dump_json_pretty(root)); !s)
    return make_error("写入 Claude 配置失败：" + s.error());

  ClaudeGuardResult result;
  // Reports the path under ~/.claude even when the write went to the target of a link.
  result.settings_path = (claude_dir / "settings.json").string();
  result.installed = added > 0;
  result.scripts = {bash_script.string(), write_script.string()};
  result.message = added > 0 ? "已向 Claude Code 注入 " + std::to_string(added) +
                                   " 条 PreToolUse 守卫（已备份原 settings.json）"
                             : "Claude Code PreToolUse 守卫已存在，无需重复安装";
  return result;
}

}  // namespace palimar::git
