/*
 * Turns the program's stored state into Chinese text that tells the model what exists on this
 * machine. Both builders load the projects and the ledger anew on each call and append one "- "
 * row per item under a heading, all into a single string. Stored text is flattened to one line
 * before it joins a row, so row breaks come from the builder and not from the data. Masking runs
 * once, over the finished string, as the last step.
 */
#include "assistant/context.h"

#include "agents/agent_detection.h"
#include "agents/sessions_list.h"
#include "common/text.h"
#include "inject/persona_pools.h"
#include "inject/skill_library.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

// An empty list yields an empty string, so a row still shows its label, as in "agents=" with
// nothing after it.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += one_line_value(items[i]);
  }
  return out;
}

// Three columns a, b and c give "- a | b | c" and a line feed; the caller flattens the values
// first.
std::string row(std::initializer_list<std::string> cols) {
  std::string out = "- ";
  bool first = true;
  for (const auto& c : cols) {
    if (!first) out += " | ";
    first = false;
    out += c;
  }
  return out + "\n";
}

}  // namespace

std::string one_line_value(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string build_assistant_context(const ToolLinks& links) {
  const auto v = [](const std::string& s) { return one_line_value(s); };
  std::string out = "项目（id | 名称 | 路径 | 执行 Agent | 契约 Agent）：\n";
  const auto projects = store::load_projects();
  for (size_t i = 0; i < projects.size() && i < 30; ++i) {
    const auto& p = projects[i];
    out +=
        row({v(p.id), v(p.name), v(p.path),
             "executor=" + (p.executor_agent.empty() ? std::string("auto") : v(p.executor_agent)),
             "contracts=" + joined(p.agents)});
  }
  out += "\n待办（id | 项目 | 状态 | 监督 | 内容）：\n";
  const std::vector<work::Todo> todos = links.derive_todos(store::read_ledger());
  size_t n = 0;
  for (const auto& t : todos) {
    if (n++ >= 40) break;
    out += row({v(t.id), v(t.project), v(t.status), t.supervised ? "true" : "false", v(t.content)});
  }
  out += "\n已安装 Agent：\n";
  n = 0;
  for (const auto& a : agents::detect_agents()) {
    // Skipped before the counter moves, so agents that are not installed use up none of the 40
    // rows.
    if (!a.installed) continue;
    if (n++ >= 40) break;
    out += row({v(a.id), v(a.name), joined(links.agent_contract_files(a.id))});
  }
  out += "\n人设池：\n";
  for (const auto& p : inject::list_pool_views()) {
    std::vector<std::string> files;
    for (const auto& f : p.files) files.push_back(f.name);
    out += row({v(p.id), v(p.name), "agents=" + joined(p.agents), "files=" + joined(files)});
  }
  out += "\n技能库（id | 名称 | 分配 Agent | 描述）：\n";
  for (const auto& s : inject::load_skill_library())
    out += row({v(s.id), v(s.name), "agents=" + joined(s.agents), v(s.description)});
  out += "\n最近 Agent 会话（Agent | 项目 | cwd）：\n";
  n = 0;
  for (const auto& s : agents::session_list().collect()) {
    if (n++ >= 15) break;
    out += row({v(s.agent), v(s.project), v(s.cwd)});
  }
  return mask_for_model(out) + "\n";
}

std::string build_chat_context(const ToolLinks& links) {
  const auto v = [](const std::string& s) { return one_line_value(s); };
  std::string out = "项目：\n";
  for (const auto& p : store::load_projects()) {
    out += "- " + v(p.name) + "（" + v(p.path) +
           (store::is_container(p) ? "，容器目录已暂停" : "") + "）\n";
  }
  out += "\n未完成待办：\n";
  const store::LedgerList entries = store::read_ledger();
  size_t n = 0;
  for (const auto& t : links.derive_todos(entries)) {
    if (n >= 25) break;
    const std::string& status = t.status;
    if (status == "done") continue;
    ++n;
    out += "- [" + std::string(status == "doing" ? "进行中" : "未开始") + "] " + v(t.project) +
           " · " + v(t.content) + "\n";
  }
  out += "\n最近账本记录：\n";
  n = 0;
  static const char* const kSkipped[] = {"injection",       "git_commit",    "todo_update",
                                         "usage_event",     "commit_result", "commit_proposal",
                                         "workspace_change"};
  // Walks from the back of the ledger; entries of a skipped kind do not count toward the 25 rows.
  for (auto it = entries->rbegin(); it != entries->rend() && n < 25; ++it) {
    bool skip = false;
    for (const char* k : kSkipped) skip = skip || it->kind == k;
    if (skip) continue;
    ++n;
    out += "- " + v(it->project) + " · " + v(it->agent) + " · " + v(it->summary) + "\n";
  }
  return mask_for_model(out) + "\n";
}

}  // namespace palimar::assistant
