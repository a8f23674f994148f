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

std::string task_text(const std::string& todo_id, const std::string& content,
                      const std::string& project_name, const std::string& project_path,
                      const std::string& sections, const std::string& label) {
  return "执行 Palimar 待办 " + todo_id + "：" + one_line(content) + "\n项目：" + project_name +
         "\n工作目录：" + project_path + "\n" + sections + "\n完成标准：完成工作并检查改动；按" +
         label + "，只在项目根目录写 .palimar/todo-" + todo_id +
         ".json（Palimar 会自动合并为 todo_update，不要重复写账本）；不要自行 commit / push。";
}

namespace {

// What a launch needs, found, checked and written down before anything is started.
struct PreparedDispatch {
  Todo todo;
  store::Project project;
  std::optional<agents::DetectedAgent> executor;
  fs::path task_file;
  std::string clip;  // the task as it goes on the clipboard
};

// The refusals come before anything is written: no right to run agents, no such todo, a
// todo still waiting on others, a project that is unregistered, a container or gone.
Result<std::pair<Todo, store::Project>> dispatchable(const std::string& todo_id) {
  PALIMAR_TRY(store::require_permission(store::Capability::kExecute));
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
  return std::pair{std::move(*todo), *project};
}

struct TaskSections {
  std::string file;
  std::string clipboard;
};

// The task file and the clipboard share every section but the executor's assigned skills,
// which only the clipboard carries.
TaskSections task_sections(const Todo& todo, const std::optional<agents::DetectedAgent>& executor,
                           const std::optional<std::string>& breakdown) {
  // Apps that get the task pasted get the skills' text; terminal agents read the files.
  const bool compact = executor && executor->category != "cli";
  const std::string breakdown_section =
      breakdown ? "\nAI 助理拆解（供参考，不必逐字复述）：\n" + *breakdown + "\n" : "";
  const std::string pool_section = executor ? render_executor_personas(executor->id) : "";
  const std::string executor_skills =
      executor ? render_executor_skills(executor->id, inject::load_skill_library()) : "";
  const inject::TaskPersona persona = inject::task_persona_for_todo(todo.id);
  std::string persona_section;
  if (!common::is_blank(persona.content))
    persona_section = "\n任务人设（仅本次任务，优先于项目通用偏好，但不得违反共享身份）：\n" +
                      persona.content + "\n";
  const std::string skills_section =
      render_task_skills(load_task_skills(persona.skill_ids), compact);
  std::string attachments;
  if (!todo.attachments.empty()) {
    attachments = "\n本任务附件（本地绝对路径，按需读取/查看）：\n";
    for (const auto& a : todo.attachments)
      attachments += "- " + a.name + "（" + a.kind + "，" + std::to_string(a.size) + " 字节）：" +
                     a.path + "\n";
  }
  return {breakdown_section + pool_section + persona_section + skills_section + attachments,
          pool_section + executor_skills + persona_section + skills_section + attachments};
}

Result<PreparedDispatch> prepare_dispatch(const std::string& todo_id,
                                          const std::optional<std::string>& requested_agent,
                                          const std::optional<std::string>& breakdown,
                                          bool prefer_cli, DispatchHost& host) {
  auto found = dispatchable(todo_id);
  PALIMAR_TRY(found);
  PreparedDispatch p{std::move(found->first), std::move(found->second), std::nullopt, {}, {}};
  p.executor = resolve_todo_executor(p.project, requested_agent, prefer_cli, host.executors());
  const TaskSections sections = task_sections(p.todo, p.executor, breakdown);
  p.task_file = scripts_dir() / ("todo-" + safe_todo_file_id(todo_id) + ".md");
  if (Status s = write_script_file(
          p.task_file, task_text(todo_id, p.todo.content, p.project.name, p.project.path,
                                 sections.file, contract_label(p.project)));
      !s)
    return make_error("写入任务文件失败：" + s.error());
  p.clip = clipboard_text(p.todo, p.project, sections.clipboard);
  return p;
}

DispatchOutcome outcome_for(const PreparedDispatch& p, DispatchMode mode) {
  DispatchOutcome out;
  out.project_path = p.project.path;
  out.project_name = p.project.name;
  if (p.executor) out.agent_name = p.executor->name;
  out.mode = mode;
  return out;
}

// No agent can be started: the todo fails at once, and the task waits on the clipboard.
DispatchOutcome hand_to_folder(const PreparedDispatch& p, DispatchHost& host) {
  host.copy_to_clipboard(p.clip);
  mark_todo_failed(p.todo.id, "项目没有可启动的 Agent");
  record_dispatch_stage(p.todo.id, std::nullopt, "未派单：没有可启动的 Agent");
  DispatchOutcome out = outcome_for(p, DispatchMode::kFolder);
  out.message = "项目「" + p.project.name + "」没有可启动的 Agent。任务已复制到剪贴板（也保存在 " +
                p.task_file.string() + "）；请先在项目页指定执行 Agent，或把待办放到代码项目。";
  return out;
}

struct HandOverReport {
  std::string stage;
  std::string message;
};

// What the todo's card and the answer say of a hand-over to an app, by how far it got.
HandOverReport app_hand_over_report(const PreparedDispatch& p, bool opened,
                                    const platform::IdeInputResult& handed) {
  using platform::IdeInputOutcome;
  const std::string& name = p.executor->name;
  const std::string done_rule =
      "完成后写 .palimar/todo-" + p.todo.id + ".json 或 todo_update done 都会结束待办。";
  switch (handed.outcome) {
    case IdeInputOutcome::kConfirmed:
      return {"已确认接收",
              "已把任务发到 " + name +
                  " 的对话框并确认输入框已清空（已确认接收）；它跑完后按契约回写 todo done "
                  "就会结束这条待办。任务同时留在剪贴板。"};
    case IdeInputOutcome::kSent:
      return {"已发送，未确认",
              "已把任务写入 " + name +
                  " 的对话框并回车，但读不到输入框状态，无法确认它是否被接收；如果输入框里还"
                  "留着任务文字，手动回车即可。任务也在剪贴板。" +
                  done_rule};
    case IdeInputOutcome::kFilled:
      return {"已写入，未发送",
              "已把任务写入 " + name +
                  " 的对话框，但没能发送（可能输入框失焦）。任务也在剪贴板，手动回车或粘贴发送"
                  "即可。" +
                  done_rule};
    case IdeInputOutcome::kNoWindow:
      return {"未找到窗口",
              opened ? "已在 " + name + " 打开项目并把任务复制到剪贴板；到对话框粘贴发送即可。" +
                           done_rule
                     : "未找到 " + name + " 的启动入口。任务已复制到剪贴板（也保存在 " +
                           p.task_file.string() +
                           "）；请手动打开该 Agent 并粘贴，或在项目页改选执行 Agent。"};
    case IdeInputOutcome::kNoEdit:
      return {"找不到输入框，已回退",
              "已在 " + name +
                  " 打开项目并把任务复制到剪贴板：这个版本没有可写入的聊天输入框，粘贴发送即可。" +
                  done_rule};
    case IdeInputOutcome::kFailed:
      return {"派单失败，已回退", "已在 " + name + " 打开项目，任务在剪贴板（自动派单失败：" +
                                      handed.failure + "）。" + done_rule};
  }
  return {};
}

// The app opens on the project, the task goes on the clipboard, and where the app's chat
// box can be reached the task is typed into it.
DispatchOutcome hand_to_app(const PreparedDispatch& p, DispatchHost& host) {
  using platform::IdeInputOutcome;
  const bool opened = host.open_app(*p.executor, p.project.path);
  host.copy_to_clipboard(p.clip);
  (void)set_todo_status(p.todo.id, "doing", std::nullopt);
  platform::IdeInputResult handed;
  handed.outcome = opened ? IdeInputOutcome::kNoEdit : IdeInputOutcome::kNoWindow;
  if (opened)
    handed = host.hand_over_to_ide(p.executor->id, ide_text(p.todo, p.project), p.project.name);
  HandOverReport report = app_hand_over_report(p, opened, handed);
  record_dispatch_stage(p.todo.id, p.executor->name, report.stage);
  DispatchOutcome out = outcome_for(
      p, handed.outcome == IdeInputOutcome::kConfirmed ? DispatchMode::kIde : DispatchMode::kGui);
  out.message = std::move(report.message);
  return out;
}

// The project's lock is taken before the script is written: a failure before the terminal
// has started gives it back, so the next run is not refused.
Result<DispatchOutcome> launch_in_terminal(const PreparedDispatch& p, DispatchHost& host) {
  const std::string& todo_id = p.todo.id;
  const std::string safe = safe_todo_file_id(todo_id);
  const fs::path pid_file = scripts_dir() / ("todo-" + safe + ".pid");
  const fs::path exit_file = scripts_dir() / ("todo-" + safe + ".exit");
  const fs::path error_file = error_output_path(exit_file);
  std::error_code ec;
  fs::remove(pid_file, ec);
  fs::remove(exit_file, ec);
  // An earlier run's error output must not become this run's reason.
  fs::remove(error_file, ec);
  PALIMAR_TRY(acquire_project_lock(p.project.id, todo_id));
  LaunchScript script;
  script.project_path = p.project.path;
  script.todo_id = todo_id;
  script.project_name = p.project.name;
  script.executor_name = p.executor->name;
  script.command = *p.executor->command;
  script.args = cli_agent_args(p.executor->id, p.task_file.string());
  script.task_file = p.task_file.string();
  script.pid_file = pid_file.string();
  script.exit_file = exit_file.string();
  script.error_file = error_file.string();
  script.lock_file = project_lock_path(p.project.id).string();
  script.gateway = host.gateway_urls(p.project.name);
  if (!script.args) host.copy_to_clipboard(p.clip);
  const fs::path script_file = scripts_dir() / ("todo-" + safe + ".sh");
  if (Status s = write_script_file(script_file, build_launch_script(script)); !s) {
    release_project_lock(p.project.id, todo_id);
    return make_error("写入执行脚本失败：" + s.error());
  }
  if (Status s = host.launch_terminal(script_file.string(), "Palimar · " + p.executor->name,
                                      p.project.path);
      !s) {
    release_project_lock(p.project.id, todo_id);
    fs::remove(pid_file, ec);
    return s.failure();
  }
  (void)set_todo_status(todo_id, "doing", std::nullopt);
  record_dispatch_stage(todo_id, p.executor->name, "已启动（终端）");
  DispatchOutcome out = outcome_for(p, DispatchMode::kTerminal);
  out.message = "已在系统终端启动 " + p.executor->name + "。任务文件：" + p.task_file.string() +
                "；终端里可直接操作，关闭终端即中断。回写 todo done 后待办自动结束。";
  out.exit_file = exit_file.string();
  return out;
}

}  // namespace

Result<DispatchOutcome> dispatch_todo(const std::string& todo_id,
                                      const std::optional<std::string>& requested_agent,
                                      const std::optional<std::string>& breakdown, bool prefer_cli,
                                      DispatchHost& host) {
  auto prepared = prepare_dispatch(todo_id, requested_agent, breakdown, prefer_cli, host);
  PALIMAR_TRY(prepared);
  if (!prepared->executor) return hand_to_folder(*prepared, host);
  if (prepared->executor->category != "cli" || !prepared->executor->command)
    return hand_to_app(*prepared, host);
  return launch_in_terminal(*prepared, host);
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
