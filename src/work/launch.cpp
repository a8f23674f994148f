#include "work/launch.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/file_io.h"
#include "common/hash.h"
#include "common/text.h"
#include "store/paths.h"
#include "work/run_failure.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

// One per process, like the folder of lock files it guards: every application of the
// process checks and writes the same files.
std::mutex& lock_mutex() {
  static std::mutex m;
  return m;
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(ec.message());
  ::chmod(dir.c_str(), 0700);
  return {};
}

bool inherited(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

fs::path scripts_dir() { return store::data_dir() / "scripts"; }
fs::path locks_dir() { return store::data_dir() / "locks"; }

std::string safe_todo_file_id(std::string_view id) {
  std::string out;
  for (unsigned char c : id)
    if (std::isalnum(c) || c == '-' || c == '_') out.push_back(static_cast<char>(c));
  if (out.size() == id.size() && !out.empty()) return out;
  if (out.empty()) out = "task";
  return out + "-" + common::hex16(common::siphash13(id)).substr(8);
}

Status write_script_file(const fs::path& path, std::string_view text) {
  if (Status s = ensure_private_dir(path.parent_path()); !s) return s;
  if (Status s = common::write_file_atomic(path, text, fs::perms(0600)); !s) return s;
  ::chmod(path.c_str(), 0600);
  return {};
}

fs::path project_lock_path(const std::string& project_id) {
  // The id names a file: a "/" or ".." in it must not lead out of the folder.
  return locks_dir() / (safe_todo_file_id(project_id) + ".lock");
}

Status acquire_project_lock(const std::string& project_id, const std::string& todo_id) {
  std::lock_guard guard(lock_mutex());
  if (Status s = ensure_private_dir(locks_dir()); !s)
    return make_error("创建锁目录失败：" + s.error());
  const fs::path path = project_lock_path(project_id);
  if (auto held = common::read_file(path)) {
    const std::string holder(common::trim(*held));
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (!ec && !holder.empty() && holder != todo_id) {
      const auto age = fs::file_time_type::clock::now() - written;
      if (age >= std::chrono::seconds(0) && age < std::chrono::hours(12))
        return make_error("项目已有待办在运行（" + holder + "）；请先停止它，或等待完成后再启动");
    }
  }
  if (Status s = common::write_file_atomic(path, todo_id, fs::perms(0600)); !s)
    return make_error("写入项目锁失败：" + s.error());
  return {};
}

void release_project_lock(const std::string& project_id, const std::string& todo_id) {
  std::lock_guard guard(lock_mutex());
  const fs::path path = project_lock_path(project_id);
  auto held = common::read_file(path);
  if (!held || common::trim(*held) != todo_id) return;
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<std::vector<std::string>> cli_agent_args(const std::string& agent_id,
                                                       const std::string& task_file) {
  const std::string prompt =
      "读取并执行任务文件：" + task_file +
      "。完成后按文件要求回写 todo_update done，然后留在会话里等我继续安排。";
  const std::string data = store::data_dir().string();
  if (agent_id == "claude-code")
    return std::vector<std::string>{"--dangerously-skip-permissions", prompt, "--add-dir", data};
  if (agent_id == "codex") return std::vector<std::string>{"--add-dir", data, prompt};
  if (agent_id == "opencode") return std::vector<std::string>{"--auto", "--prompt", prompt};
  if (agent_id == "copilot-cli") return std::vector<std::string>{"-i", prompt, "--add-dir", data};
  return std::nullopt;
}

std::string shell_quote(std::string_view text) {
  return "'" + common::replace_all(text, "'", "'\\''") + "'";
}

std::string build_launch_script(const LaunchScript& s) {
  const auto q = shell_quote;
  std::string out = "#!/usr/bin/env bash\n";
  // However the script ends (the folder is gone, the terminal is closed, a signal), the
  // exit file is written and the pid file and project lock go, so neither the project's
  // next todo nor the watcher waits for a run that is over. The exit file holds the code,
  // followed by the reason when the agent never ran.
  out += "palimar_finished=\n";
  out += "palimar_finish() {\n";
  out += "  [ -n \"$palimar_finished\" ] && return\n";
  out += "  palimar_finished=1\n";
  // Written aside and renamed, so a watcher never reads a created but still empty file.
  out += "  printf '%s' \"$1\" > " + q(s.exit_file + ".tmp") + " && mv -f -- " +
         q(s.exit_file + ".tmp") + " " + q(s.exit_file) + "\n";
  out += "  rm -f -- " + q(s.pid_file) + " " + q(s.lock_file) + "\n";
  out += "}\n";
  out += "trap 'palimar_finish \"$?\"' EXIT\n";
  // A signal that ends the script while it waits for the agent leaves $? at 0 in the EXIT
  // trap, which would read as success.
  out += "trap 'palimar_finish 129; exit 129' HUP\n";
  out += "trap 'palimar_finish 143; exit 143' TERM\n";
  const std::string no_folder = "项目目录不存在或无法进入：" + s.project_path;
  out += "if ! cd -- " + q(s.project_path) + " 2>/dev/null; then\n";
  out += "  palimar_finish " + q("1（" + no_folder + "）") + "\n";
  out += "  printf '\\033[31m%s\\033[0m\\n' " + q("Palimar · " + no_folder + "；Agent 未启动。") +
         "\n";
  out += "  exec bash -i\n";
  out += "fi\n";
  out += "export PALIMAR_TODO_ID=" + q(s.todo_id) + "\n";
  out += "export PALIMAR_PROJECT=" + q(s.project_name) + "\n";
  if (s.gateway) {
    const std::pair<const char*, const std::string*> urls[] = {
        {"OPENAI_BASE_URL", &s.gateway->openai_base},
        {"OPENAI_API_BASE", &s.gateway->openai_base},
        {"ANTHROPIC_BASE_URL", &s.gateway->anthropic_base}};
    for (const auto& [name, value] : urls)
      if (!value->empty() && !inherited(name))
        out +=
            std::string("[ -n \"${") + name + ":-}\" ] || export " + name + "=" + q(*value) + "\n";
    out += "export PALIMAR_REPORT_TOKEN=" + q(s.gateway->report_token) + "\n";
  }
  out += "printf '\\033[36m%s\\033[0m\\n' " + q("Palimar · 正在启动 " + s.executor_name) + "\n";
  if (!s.args) {
    out += "printf '\\033[33m%s\\033[0m\\n' " + q("Palimar · 任务文件：" + s.task_file) + "\n";
    out += "printf '%s\\n' " +
           q("任务已复制到剪贴板，可在 Agent 中粘贴；完成后按契约回写 todo done。") + "\n";
  }
  // The agent runs in the foreground so that it owns the terminal; the subshell records
  // its own pid before it becomes the agent through exec.
  std::string agent = "( printf '%s' \"$BASHPID\" > " + q(s.pid_file) + "; exec " + q(s.command);
  if (s.args)
    for (const auto& a : *s.args) agent += " " + q(a);
  agent += " )";
  if (!s.error_file.empty()) {
    // The agent's error output still reaches the terminal; its last bytes also go to a
    // file, so a run that fails can say why. The copy is given two seconds to land before
    // the exit file is written (a child the agent left behind may hold the output open).
    // The redirection is on a group, not on the subshell itself: bash opens a subshell's
    // redirections in the child, which leaves $! unset here and the wait below waiting
    // for nothing.
    out += "{ " + agent + "; }";
    out += " 2> >(tee -- /dev/stderr | tail -c " + std::to_string(kErrorTailBytes) + " > " +
           q(s.error_file + ".tmp") + " && mv -f -- " + q(s.error_file + ".tmp") + " " +
           q(s.error_file) + ")";
    out += "; code=$?; palimar_tail=$!\n";
    out += "for palimar_wait in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n";
    out += "  kill -0 \"$palimar_tail\" 2>/dev/null || break; sleep 0.1\n";
    out += "done\n";
  } else {
    out += agent + "; code=$?\n";
  }
  out += "stty sane 2>/dev/null\n";
  out += "palimar_finish \"$code\"\n";
  out +=
      "printf '%s\\n' \"Palimar · Agent 已退出（exit $code）；待办是否完成以账本中的 todo_update "
      "为准。\"\n";
  out += "exec bash -i\n";
  return out;
}

}  // namespace palimar::work
