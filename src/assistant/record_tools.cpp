// Listing, project, todo and report tools.
#include <algorithm>

#include "agents/agent_detection.h"
#include "agents/sessions_list.h"
#include "assistant/file_guards.h"
#include "assistant/tool_table.h"
#include "common/path_within.h"
#include "common/text.h"
#include "common/time.h"
#include "git/commits.h"
#include "git/repo_status.h"
#include "inject/task_personas.h"
#include "store/backups.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/project_brief.h"
#include "store/project_registry.h"

namespace palimar::assistant {
using common::join;

namespace {

std::string one_line(std::string_view text) { return common::replace_all(text, "\n", " "); }

std::string text_of(const OrderedJson& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int64_t int_of(const OrderedJson& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

Result<std::string> require_todo(const Json& args) {
  auto id = string_arg(args, "todo_id");
  if (!id) return make_error("缺少 todo_id");
  return *id;
}

void refresh_inboxes(const ToolLinks& links) { links.refresh_todo_inboxes(); }

Result<std::string> list_projects(const ToolLinks&, const Json&) {
  std::vector<std::string> lines;
  for (const auto& p : store::load_projects()) {
    lines.push_back(p.id + " | " + p.name + " | " + p.path +
                    " | executor=" + (p.executor_agent.empty() ? "auto" : p.executor_agent) +
                    " | contracts=" + join(p.agents, ","));
  }
  return join(lines, "\n");
}

Result<std::string> list_todos(const ToolLinks& links, const Json&) {
  const std::vector<work::Todo> todos = links.derive_todos(store::read_ledger());
  std::vector<std::string> lines;
  for (const auto& t : todos) {
    if (lines.size() >= 60) break;
    lines.push_back(t.id + " | " + t.project + " | " + t.status + " | supervised=" +
                    (t.supervised ? "true" : "false") + " | " + one_line(t.content));
  }
  return join(lines, "\n");
}

Result<std::string> list_agents(const ToolLinks& links, const Json&) {
  std::vector<std::string> lines;
  for (const auto& a : agents::detect_agents()) {
    if (!a.installed) continue;
    lines.push_back(a.id + " | " + a.name + " | " + join(links.agent_contract_files(a.id), ","));
  }
  return join(lines, "\n");
}

Result<std::string> list_sessions(const ToolLinks&, const Json&) {
  std::vector<std::string> lines;
  for (const auto& s : agents::session_list().collect()) {
    if (lines.size() >= 30) break;
    lines.push_back(s.agent + " | " + s.project + " | " + s.cwd);
  }
  return join(lines, "\n");
}

Result<std::string> list_entries(const ToolLinks&, const Json&) {
  const store::LedgerList entries = store::read_ledger();
  std::vector<std::string> lines;
  for (auto it = entries->rbegin(); it != entries->rend() && lines.size() < 20; ++it) {
    if (it->kind == "workspace_change" || it->kind == "injection") continue;
    lines.push_back(it->project + " | " + it->kind + " | " + it->agent + " | " +
                    one_line(it->summary));
  }
  return join(lines, "\n");
}

Result<std::string> create_project(const ToolLinks& links, const Json& args) {
  auto path = string_arg(args, "path");
  if (!path) return make_error("缺少项目目录 path");
  // A registered folder becomes readable to the assistant, so the model may only register
  // a plain folder of the user's own home: never a key folder, a hidden folder of the
  // profile or anything outside it (the user registers those on the project page). The
  // store then applies every refusal of the page's own registration.
  auto normalized = normalize_model_path(*path);
  PALIMAR_TRY(normalized);
  const fs::path dir(*normalized);
  std::error_code ec, home_ec;
  const fs::path canon = fs::weakly_canonical(dir, ec);
  const std::string canon_text = ec ? *normalized : canon.string();
  const fs::path home = store::home_dir();
  const fs::path home_canon = fs::weakly_canonical(home, home_ec);
  auto hidden_in_home = [&](const fs::path& p, const fs::path& h) {
    const fs::path rel = p.lexically_relative(h);
    if (rel.empty() || *rel.begin() == "..") return false;
    for (const auto& part : rel) {
      const std::string s = part.string();
      if (!s.empty() && s[0] == '.' && s != "." && s != "..") return true;
    }
    return false;
  };
  if (is_protected_path(*normalized + "/") || is_protected_path(canon_text + "/") ||
      hidden_in_home(dir, home) || hidden_in_home(canon, home_canon))
    return make_error("该目录受保护（凭据目录或用户目录下的隐藏目录），不能登记为项目");
  if (!dir.is_absolute() || ec || home_ec || !common::path_is_within(canon, home_canon) ||
      canon == home_canon)
    return make_error("AI 管理者只能登记用户目录里的项目文件夹；其他位置请在项目页登记");
  auto project = store::register_project(links.project_hooks(), canon.string());
  PALIMAR_TRY(project);
  return "已登记项目「" + project->name + "」（" + project->id + "），并已自动注入默认契约";
}

Result<std::string> rename_project(const ToolLinks&, const Json& args) {
  auto project = project_arg(args);
  PALIMAR_TRY(project);
  auto alias = string_arg(args, "alias");
  if (!alias) alias = string_arg(args, "name");
  if (!alias) return make_error("缺少 alias（新的显示名）");
  std::string note = string_arg(args, "note").value_or(project->note);
  PALIMAR_TRY(store::relabel_project(project->id, *alias, note));
  // The confirmation repeats the name as asked; the store keeps its first 60 characters.
  return "已把项目「" + project->name + "」的显示名改为「" + *alias + "」（磁盘目录未变）";
}

Result<std::string> set_project_agent(const ToolLinks&, const Json& args) {
  auto project = project_arg(args);
  PALIMAR_TRY(project);
  auto agent = string_arg(args, "agent_id");
  PALIMAR_TRY(store::update_project_executor(project->id, agent.value_or("")));
  if (agent)
    return "已把项目「" + project->name + "」的执行 Agent 设为 " + *agent +
           "（不影响已注入的契约目标）";
  return "已把项目「" + project->name + "」的执行 Agent 恢复为自动选择";
}

Result<std::string> update_project_brief(const ToolLinks&, const Json& args) {
  auto project = project_arg(args);
  PALIMAR_TRY(project);
  auto content = string_arg(args, "content");
  if (!content) return make_error("缺少 content");
  auto written = store::write_project_brief(project->id, *content);
  PALIMAR_TRY(written);
  return "已更新项目「" + project->name + "」的 Inbox 简报";
}

Result<std::string> list_commits(const ToolLinks&, const Json& args) {
  auto project = project_arg(args);
  PALIMAR_TRY(project);
  if (!git::is_git_repo(project->path)) return "「" + project->name + "」不是 Git 仓库";
  uint64_t limit = 10;
  if (auto n = count_arg(args, "limit")) limit = std::clamp<uint64_t>(*n, 1, 50);
  const auto commits = git::list_commits(project->path, limit);
  if (commits.empty()) return std::string("没有 Git 提交记录");
  std::vector<std::string> lines;
  for (const auto& c : commits)
    lines.push_back(c.short_hash + " | " + c.date + " | " + c.author + " | " + c.subject);
  return join(lines, "\n");
}

Result<std::string> create_todo(const ToolLinks& links, const Json& args) {
  auto project = project_arg(args);
  PALIMAR_TRY(project);
  auto content = string_arg(args, "content");
  if (!content) return make_error("缺少 content");
  auto entry = links.append_app_entry(project->name, "todo", *content);
  PALIMAR_TRY(entry);
  refresh_inboxes(links);
  return "已创建待办 todo:" + entry->id + "（" + project->name + "）";
}

Result<std::string> set_todo_status(const ToolLinks& links, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  auto status = string_arg(args, "status");
  if (!status) return make_error("缺少 status");
  // A state recorded for an id the ledger does not hold would stay as an orphan.
  bool known = false;
  for (const auto& t : links.derive_todos(store::read_ledger())) known = known || t.id == *id;
  if (!known) return make_error("待办不存在");
  PALIMAR_TRY(links.set_todo_status(*id, *status));
  refresh_inboxes(links);
  return "todo:" + *id + " 状态已改为 " + *status;
}

Result<std::string> delete_todo(const ToolLinks& links, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  PALIMAR_TRY(links.delete_todo_records(*id));
  (void)inject::store_task_persona(*id, inject::TaskPersona{});
  return "已删除 todo:" + *id + "（账本先备份）";
}

Result<std::string> get_task_persona(const ToolLinks&, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  const auto persona = inject::task_persona_for_todo(*id);
  return "任务人设：" + (persona.content.empty() ? std::string("（空）") : persona.content) +
         "\n技能：" + join(persona.skill_ids, ",");
}

Result<std::string> save_task_persona(const ToolLinks&, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  inject::TaskPersona persona{string_arg(args, "content").value_or(""),
                              string_list_arg(args, "skill_ids")};
  auto stored = inject::store_task_persona(*id, persona);
  PALIMAR_TRY(stored);
  return "已保存 todo:" + *id + " 的任务人设与 " + std::to_string(persona.skill_ids.size()) +
         " 个技能";
}

Result<std::string> attach_skill_to_todo(const ToolLinks&, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  auto skill = string_arg(args, "skill_id");
  if (!skill) return make_error("缺少 skill_id");
  auto persona = inject::task_persona_for_todo(*id);
  if (std::find(persona.skill_ids.begin(), persona.skill_ids.end(), *skill) ==
      persona.skill_ids.end())
    persona.skill_ids.push_back(*skill);
  auto stored = inject::store_task_persona(*id, persona);
  PALIMAR_TRY(stored);
  return "已把技能 " + *skill + " 附加到 todo:" + *id;
}

Result<std::string> preview_todo_agent(const ToolLinks& links, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  return links.describe_todo_executor(*id);
}

Result<std::string> run_todo(const ToolLinks& links, const Json& args) {
  auto id = require_todo(args);
  PALIMAR_TRY(id);
  return links.run_todo(*id, string_arg(args, "agent_id"),
                        "由 AI 管理者直接执行；完成后必须回写 todo_update done。");
}

Result<std::string> dispatch_todo(const ToolLinks& links, const Json& args) {
  auto id = string_arg(args, "todo_id");
  if (!id) return make_error("缺少 todo_id；请先调用 list_todos");
  return links.dispatch_todo(*id);
}

Result<std::string> cleanup_backups(const ToolLinks&, const Json& args) {
  uint64_t keep = 0;
  if (auto n = count_arg(args, "keep")) {
    keep = *n;
  } else {
    const int64_t configured = store::load_config().backup_keep;
    keep = configured < 2 ? 1 : static_cast<uint64_t>(configured);
  }
  // 0 is passed on: the store itself always keeps the newest copy of each file.
  const auto pruned = store::prune_backups(keep);
  return "已清理 " + std::to_string(pruned.removed) + " 个旧备份，释放 " +
         std::to_string(pruned.freed) + " 字节";
}

Result<std::string> usage_report(const ToolLinks& links, const Json& args) {
  const auto projects = store::load_projects();
  const store::LedgerList entries = store::read_ledger();
  const std::vector<work::Todo> todos = links.derive_todos(entries);
  const OrderedJson timing = links.compute_project_timing(projects, todos, entries);
  const OrderedJson usage = links.build_usage_summary();
  const OrderedJson todo_usage = links.summarize_todo_usage();
  const auto filter = string_arg(args, "project");
  const std::string f = filter ? common::to_lower(*filter) : std::string();

  std::vector<std::string> lines;
  lines.push_back("今日活动估算：" + std::to_string(links.today_work_minutes(entries)) + " 分钟");
  for (const auto& p : projects) {
    if (filter) {
      const bool keep = common::to_lower(p.name).find(f) != std::string::npos ||
                        common::to_lower(p.alias).find(f) != std::string::npos ||
                        common::to_lower(p.id) == f;
      if (!keep) continue;
    }
    int64_t tokens = 0, calls = 0, minutes = 0, done = 0, doing = 0, open = 0;
    for (const auto& u : usage) {
      if (text_of(u, "projectId") == p.id || text_of(u, "project") == p.name) {
        tokens = int_of(u, "totalTokens");
        calls = int_of(u, "calls");
        break;
      }
    }
    for (const auto& t : timing) {
      if (text_of(t, "projectId") == p.id || text_of(t, "project") == p.name) {
        minutes = int_of(t, "sessionMinutes") >= 1 ? int_of(t, "sessionMinutes")
                                                   : int_of(t, "ledgerMinutes");
        done = int_of(t, "doneTodos");
        doing = int_of(t, "doingTodos");
        open = int_of(t, "openTodos");
        break;
      }
    }
    lines.push_back((p.alias.empty() ? p.name : p.alias) + " | " + std::to_string(tokens) +
                    " tok | " + std::to_string(calls) + " 次调用 | " + std::to_string(minutes) +
                    " 分钟 | 待办 " + std::to_string(done) + " 完成/" + std::to_string(doing) +
                    " 进行中/" + std::to_string(open) + " 待开始");
  }
  lines.push_back("任务级成本（最近 5 条已完成）：");
  std::vector<const work::Todo*> done;
  for (const auto& t : todos)
    if (t.status == "done") done.push_back(&t);
  std::stable_sort(done.begin(), done.end(), [](const work::Todo* a, const work::Todo* b) {
    return a->updated_at > b->updated_at;
  });
  size_t taken = 0;
  for (const work::Todo* t : done) {
    if (taken >= 5) break;
    if (filter && common::to_lower(t->project).find(f) == std::string::npos) continue;
    ++taken;
    int64_t minutes = 0;
    auto created = common::parse_rfc3339(t->created_at);
    auto updated = common::parse_rfc3339(t->updated_at);
    if (created && updated) {
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(*updated - *created).count();
      minutes = secs > 0 ? secs / 60 : 0;
    }
    std::string cost = "无网关 todo 归属，Token 不可测";
    for (const auto& u : todo_usage) {
      if (text_of(u, "todoId") == t->id) {
        cost = std::to_string(int_of(u, "tokens")) + " tok / " +
               std::to_string(int_of(u, "calls")) + " 次调用（实测）";
        break;
      }
    }
    lines.push_back("- " + t->project + " | " + common::truncate_code_points(t->content, 42) +
                    " | " + std::to_string(minutes) + " 分钟 | " + cost);
  }
  return join(lines, "\n");
}

}  // namespace

void add_record_tools(ToolHandlers& t) {
  t["list_projects"] = list_projects;
  t["list_todos"] = list_todos;
  t["list_agents"] = list_agents;
  t["list_sessions"] = list_sessions;
  t["list_entries"] = list_entries;
  t["create_project"] = create_project;
  t["rename_project"] = rename_project;
  t["set_project_agent"] = set_project_agent;
  t["update_project_brief"] = update_project_brief;
  t["list_commits"] = list_commits;
  t["create_todo"] = create_todo;
  t["set_todo_status"] = set_todo_status;
  t["delete_todo"] = delete_todo;
  t["get_task_persona"] = get_task_persona;
  t["save_task_persona"] = save_task_persona;
  t["attach_skill_to_todo"] = attach_skill_to_todo;
  t["preview_todo_agent"] = preview_todo_agent;
  t["run_todo"] = run_todo;
  t["dispatch_todo"] = dispatch_todo;
  t["cleanup_backups"] = cleanup_backups;
  t["usage_report"] = usage_report;
}

}  // namespace palimar::assistant
