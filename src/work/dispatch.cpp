#include "work/dispatch.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "agents/executable_lookup.h"
#include "common/file_io.h"
#include "common/text.h"
#include "gateway/gateway_service.h"
#include "gateway/hijack_state.h"
#include "gateway/routing.h"
#include "inject/contract.h"
#include "inject/skill_library.h"
#include "inject/task_personas.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "platform/process_tree.h"
#include "platform/terminal.h"
#include "store/container.h"
#include "store/permissions.h"
#include "store/project.h"
#include "work/inbox.h"
#include "work/launch.h"
#include "work/run_failure.h"
#include "work/task_sections.h"
#include "work/todos.h"

namespace palimar::work {
using common::join;

namespace {

namespace fs = std::filesystem;

std::string one_line(std::string_view text) { return common::replace_all(text, "\n", " "); }

std::string contract_label(const store::Project& project) {
  std::vector<std::string> files;
  for (const auto& id : project.agents)
    for (const auto& t : inject::contract_targets_for_agent(inject::default_inject_host(), id))
      if (std::find(files.begin(), files.end(), t.file) == files.end()) files.push_back(t.file);
  return files.empty() ? "项目契约（AGENTS.md / CLAUDE.md）"
                       : "项目契约（" + join(files, " / ") + "）";
}

std::string clipboard_text(const Todo& todo, const store::Project& project,
                           const std::string& extras) {
  return "Palimar 待办 todo:" + todo.id + "\n项目：" + project.name + "\n目录：" + project.path +
         "\n" + extras + "\n任务：" + one_line(todo.content) +
         "\n\n完成后：\n1. 在项目根目录写 .palimar/todo-" + todo.id +
         ".json，内容 {\"status\":\"done\",\"summary\":\"一句话结果\"}\nPalimar 会自动把它合并成 "
         "todo_update；不要重复写 ledger.jsonl，也不要 commit / push。";
}

// What is typed into an IDE's chat box: one short message, the content as stored.
std::string ide_text(const Todo& todo, const store::Project& project) {
  return "Palimar 待办 todo:" + todo.id + "\n项目：" + project.name + "\n目录：" + project.path +
         "\n任务：" + todo.content + "\n\n完成后：在项目根目录写 .palimar/todo-" + todo.id +
         ".json，内容 {\"status\":\"done\",\"summary\":\"一句话结果\"}；不要 commit / push。";
}

// The text goes to the helper through a private file that is gone once it has run; the
// caller holds the hand-over lock, as every hand-over writes the same file.
platform::IdeInputResult dispatch_to_ide(const std::string& agent_id, const std::string& text,
                                         const std::string& title_hint) {
  platform::IdeInputResult result;
  const auto process = platform::ide_process_name(agent_id);
  if (!process) {
    result.outcome = platform::IdeInputOutcome::kNoEdit;
    result.result = "NO_EDIT";
    return result;
  }
  const fs::path file = scripts_dir() / "ide-task.txt";
  if (Status s = write_script_file(file, text); !s) {
    result.failure = "写入任务文件失败：" + s.error();
    return result;
  }
  platform::IdeInputRequest request;
  request.process_name = *process;
  request.text_file = file;
  request.title_hint = title_hint;
  result = platform::run_ide_input_with_retries(request);
  std::error_code ec;
  fs::remove(file, ec);
  return result;
}

std::optional<Todo> find_todo(const std::string& id) {
  for (auto& t : derive_todos())
    if (t.id == id) return t;
  return std::nullopt;
}

// The pid file names the agent only while that process still runs as this todo's agent:
// a pid reused by another program since then must never be killed.
bool runs_this_todo(const std::string& pid, const std::string& todo_id) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string wanted = "PALIMAR_TODO_ID=" + todo_id;
  size_t start = 0;
  while (start < environ.size()) {
    const size_t end = environ.find('\0', start);
    if (environ.compare(start, (end == std::string::npos ? environ.size() : end) - start, wanted) ==
        0)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

MachineDispatch::MachineDispatch(std::function<std::optional<uint16_t>()> gateway_port)
    : gateway_port_(std::move(gateway_port)) {}

Status MachineDispatch::launch_terminal(const std::string& script, const std::string& title,
                                        const std::string& dir) {
  return platform::launch_in_terminal(script, title, dir);
}

void MachineDispatch::copy_to_clipboard(const std::string& text) {
  platform::copy_text_to_clipboard(text);
}

bool MachineDispatch::open_app(const agents::DetectedAgent& agent, const std::string& dir) {
  const auto program =
      agents::find_agent_executables(agent, agents::store_agent_tables()->catalog());
  if (!program) return false;
  // An app we start publishes its widgets on the accessibility bus, so that the task
  // can be typed into its chat box.
  const platform::EnvironmentChange env = platform::ide_accessibility_env();
  if (common::ends_with(*program, ".desktop"))
    return platform::opener().launch_desktop_app(*program, dir, env).ok();
  return platform::start_detached(*program, {dir}, dir, env).ok();
}

platform::IdeInputResult MachineDispatch::hand_over_to_ide(const std::string& agent_id,
                                                           const std::string& text,
                                                           const std::string& title_hint) {
  std::lock_guard lock(ide_hand_over_);
  return dispatch_to_ide(agent_id, text, title_hint);
}

std::optional<GatewayEnv> MachineDispatch::gateway_urls(const std::string& project_name) {
  const std::optional<uint16_t> port = gateway_port_ ? gateway_port_() : std::nullopt;
  if (!port) return std::nullopt;
  return gateway_urls_for_project(project_name, *port, store::load_projects(),
                                  gateway::load_hijack_state(), gateway::report_token());
}

std::string_view dispatch_mode_text(DispatchMode mode) {
  switch (mode) {
    case DispatchMode::kTerminal:
      return "cli";
    case DispatchMode::kGui:
      return "gui";
    case DispatchMode::kIde:
      return "ide";
    case DispatchMode::kFolder:
      return "folder";
  }
  return "folder";
}

std::string task_text(const std::string& todo_id, const std::string& content,
                      const std::string& project_name, const std::string& project_path,
                      const std::string& sections, const std::string& label) {
  return "执行 Palimar 待办 " + todo_id + "：" + one_line(content) + "\n项目：" + project_name +
         "\n工作目录：" + project_path + "\n" + sections + "\n完成标准：完成工作并检查改动；按" +
         label + "，只在项目根目录写 .palimar/todo-" + todo_id +
         ".json（Palimar 会自动合并为 todo_update，不要重复写账本）；不要自行 commit / push。";
}

Result<DispatchOutcome> dispatch_todo(const std::string& todo_id,
                                      const std::optional<std::string>& requested_agent,
                                      const std::optional<std::string>& breakdown, bool prefer_cli,
                                      DispatchHost& host) {
  if (Status s = store::require_permission(store::Capability::kExecute); !s)
    return make_error(s.error());
  auto todo = find_todo(todo_id);
  if (!todo) return make_error("待办不存在");
  if (!todo->blocked_by.empty())
    return make_error("待办被依赖阻塞：先完成 " + join(todo->blocked_by, ", ") + "（或调整依赖）");
  const auto projects = store::load_projects();
  auto project = std::find_if(projects.begin(), projects.end(),
                              [&](const store::Project& p) { return p.name == todo->project; });
  if (project == projects.end()) return make_error("待办对应的项目未登记");
  if (store::is_container(*project))
    return make_error(
        "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  std::error_code ec;
  if (!fs::is_directory(project->path, ec)) return make_error("项目目录不存在");

  const auto executor =
      resolve_todo_executor(*project, requested_agent, prefer_cli, host.executors());

  // Apps that get the task pasted get the skills' text; terminal agents read the files.
  const bool compact = executor && executor->category != "cli";
  const std::string breakdown_section =
      breakdown ? "\nAI 助理拆解（供参考，不必逐字复述）：\n" + *breakdown + "\n" : "";
  const std::string pool_section = executor ? render_executor_personas(executor->id) : "";
  const std::string executor_skills =
      executor ? render_executor_skills(executor->id, inject::load_skill_library()) : "";
  const inject::TaskPersona persona = inject::task_persona_for_todo(todo_id);
  std::string persona_section;
  if (!common::is_blank(persona.content))
    persona_section = "\n任务人设（仅本次任务，优先于项目通用偏好，但不得违反共享身份）：\n" +
                      persona.content + "\n";
  const std::string skills_section =
      render_task_skills(load_task_skills(persona.skill_ids), compact);
  std::string attachments;
  if (!todo->attachments.empty()) {
    attachments = "\n本任务附件（本地绝对路径，按需读取/查看）：\n";
    for (const auto& a : todo->attachments)
      attachments += "- " + a.name + "（" + a.kind + "，" + std::to_string(a.size) + " 字节）：" +
                     a.path + "\n";
  }
  const std::string sections =
      breakdown_section + pool_section + persona_section + skills_section + attachments;

  const std::string safe = safe_todo_file_id(todo_id);
  const fs::path task_file = scripts_dir() / ("todo-" + safe + ".md");
  if (Status s = write_script_file(
          task_file, task_text(todo_id, todo->content, project->name, project->path, sections,
                               contract_label(*project)));
      !s)
    return make_error("写入任务文件失败：" + s.error());
  const std::string clip = clipboard_text(
      *todo, *project,
      pool_section + executor_skills + persona_section + skills_section + attachments);

  DispatchOutcome out;
  out.project_path = project->path;
  out.project_name = project->name;
  if (!executor) {
    host.copy_to_clipboard(clip);
    mark_todo_failed(todo_id, "项目没有可启动的 Agent");
    record_dispatch_stage(todo_id, std::nullopt, "未派单：没有可启动的 Agent");
    out.message = "项目「" + project->name + "」没有可启动的 Agent。任务已复制到剪贴板（也保存在 " +
                  task_file.string() + "）；请先在项目页指定执行 Agent，或把待办放到代码项目。";
    out.mode = DispatchMode::kFolder;
    return out;
  }
  out.agent_name = executor->name;
  if (executor->category != "cli" || !executor->command) {
    // The app opens on the project, the task goes on the clipboard, and where the app's
    // chat box can be reached the task is typed into it.
    using platform::IdeInputOutcome;
    const bool opened = host.open_app(*executor, project->path);
    host.copy_to_clipboard(clip);
    (void)set_todo_status(todo_id, "doing", std::nullopt);
    platform::IdeInputResult handed;
    handed.outcome = opened ? IdeInputOutcome::kNoEdit : IdeInputOutcome::kNoWindow;
    if (opened)
      handed = host.hand_over_to_ide(executor->id, ide_text(*todo, *project), project->name);
    const std::string& name = executor->name;
    const std::string done_rule =
        "完成后写 .palimar/todo-" + todo_id + ".json 或 todo_update done 都会结束待办。";
    std::string stage;
    switch (handed.outcome) {
      case IdeInputOutcome::kConfirmed:
        stage = "已确认接收";
        out.message = "已把任务发到 " + name +
                      " 的对话框并确认输入框已清空（已确认接收）；它跑完后按契约回写 todo done "
                      "就会结束这条待办。任务同时留在剪贴板。";
        break;
      case IdeInputOutcome::kSent:
        stage = "已发送，未确认";
        out.message = "已把任务写入 " + name +
                      " 的对话框并回车，但读不到输入框状态，无法确认它是否被接收；如果输入框里还"
                      "留着任务文字，手动回车即可。任务也在剪贴板。" +
                      done_rule;
        break;
      case IdeInputOutcome::kFilled:
        stage = "已写入，未发送";
        out.message = "已把任务写入 " + name +
                      " 的对话框，但没能发送（可能输入框失焦）。任务也在剪贴板，手动回车或粘贴发送"
                      "即可。" +
                      done_rule;
        break;
      case IdeInputOutcome::kNoWindow:
        stage = "未找到窗口";
        out.message = opened
                          ? "已在 " + name +
                                " 打开项目并把任务复制到剪贴板；到对话框粘贴发送即可。" + done_rule
                          : "未找到 " + name + " 的启动入口。任务已复制到剪贴板（也保存在 " +
                                task_file.string() +
                                "）；请手动打开该 Agent 并粘贴，或在项目页改选执行 Agent。";
        break;
      case IdeInputOutcome::kNoEdit:
        stage = "找不到输入框，已回退";
        out.message =
            "已在 " + name +
            " 打开项目并把任务复制到剪贴板：这个版本没有可写入的聊天输入框，粘贴发送即可。" +
            done_rule;
        break;
      case IdeInputOutcome::kFailed:
        stage = "派单失败，已回退";
        out.message = "已在 " + name + " 打开项目，任务在剪贴板（自动派单失败：" + handed.failure +
                      "）。" + done_rule;
        break;
    }
    record_dispatch_stage(todo_id, name, stage);
    out.mode =
        handed.outcome == IdeInputOutcome::kConfirmed ? DispatchMode::kIde : DispatchMode::kGui;
    return out;
  }

  const fs::path pid_file = scripts_dir() / ("todo-" + safe + ".pid");
  const fs::path exit_file = scripts_dir() / ("todo-" + safe + ".exit");
  const fs::path error_file = error_output_path(exit_file);
  fs::remove(pid_file, ec);
  fs::remove(exit_file, ec);
  // An earlier run's error output must not become this run's reason.
  fs::remove(error_file, ec);
  if (Status s = acquire_project_lock(project->id, todo_id); !s) return make_error(s.error());
  LaunchScript script;
  script.project_path = project->path;
  script.todo_id = todo_id;
  script.project_name = project->name;
  script.executor_name = executor->name;
  script.command = *executor->command;
  script.args = cli_agent_args(executor->id, task_file.string());
  script.task_file = task_file.string();
  script.pid_file = pid_file.string();
  script.exit_file = exit_file.string();
  script.error_file = error_file.string();
  script.lock_file = project_lock_path(project->id).string();
  script.gateway = host.gateway_urls(project->name);
  if (!script.args) host.copy_to_clipboard(clip);
  const fs::path script_file = scripts_dir() / ("todo-" + safe + ".sh");
  if (Status s = write_script_file(script_file, build_launch_script(script)); !s) {
    release_project_lock(project->id, todo_id);
    return make_error("写入执行脚本失败：" + s.error());
  }
  if (Status s =
          host.launch_terminal(script_file.string(), "Palimar · " + executor->name, project->path);
      !s) {
    release_project_lock(project->id, todo_id);
    fs::remove(pid_file, ec);
    return make_error(s.error());
  }
  (void)set_todo_status(todo_id, "doing", std::nullopt);
  record_dispatch_stage(todo_id, executor->name, "已启动（终端）");
  out.message = "已在系统终端启动 " + executor->name + "。任务文件：" + task_file.string() +
                "；终端里可直接操作，关闭终端即中断。回写 todo done 后待办自动结束。";
  out.exit_file = exit_file.string();
  out.mode = DispatchMode::kTerminal;
  return out;
}

std::string stop_todo(const std::string& todo_id) {
  bool killed = false;
  const fs::path pid_file = scripts_dir() / ("todo-" + safe_todo_file_id(todo_id) + ".pid");
  if (auto text = common::read_file(pid_file)) {
    const std::string pid(common::trim(*text));
    const bool digits = !pid.empty() && std::all_of(pid.begin(), pid.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      if (runs_this_todo(pid, todo_id)) killed = platform::kill_process_tree(pid).ok();
      std::error_code ec;
      fs::remove(pid_file, ec);
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(locks_dir(), ec)) {
    auto held = common::read_file(entry.path());
    if (held && common::trim(*held) == todo_id) fs::remove(entry.path(), ec);
  }
  mark_todo_failed(todo_id, "进程被手动终止，未回写完成");
  return killed ? "已终止进程树并标记待办失败" : "未找到运行中的进程；已标记待办失败";
}

}  // namespace palimar::work
