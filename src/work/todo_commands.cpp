#include "work/todo_commands.h"

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "inject/task_personas.h"
#include "store/ledger.h"
#include "store/permissions.h"
#include "work/inbox.h"
#include "work/todos.h"

namespace palimar::work {
using common::join;

namespace {

const Todo* find_todo(const std::vector<Todo>& todos, const std::string& id) {
  for (const Todo& t : todos)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace

Status update_todo(const std::string& id, const std::string& status,
                   const std::optional<std::string>& content) {
  if (Status s = set_todo_status(id, status, content); !s) return s;
  write_all_todo_inboxes();
  return {};
}

Status edit_todo_content(const std::string& id, const std::string& content) {
  if (common::is_blank(content)) return make_error("待办内容不能为空");
  const auto todos = derive_todos();
  const Todo* todo = find_todo(todos, id);
  return update_todo(id, todo ? todo->status : "open", content);
}

Result<std::optional<store::LedgerEntry>> delete_todo_records(const std::string& id) {
  std::optional<store::LedgerEntry> copy;
  {
    const auto ledger = store::read_ledger();
    for (const auto& e : *ledger)
      if (e.id == id) {
        copy = e;
        break;
      }
  }
  PALIMAR_TRY(store::delete_ledger_entry(id));
  remove_todo_state(id);
  write_all_todo_inboxes();
  return copy;
}

Result<uint64_t> cleanup_todos(const std::string& status) {
  if (status != "done" && status != "failed") return make_error("只支持清理 done 或 failed 待办");
  std::unordered_set<std::string> ids;
  for (const Todo& t : derive_todos())
    if (t.status == status) ids.insert(t.id);
  if (ids.empty()) return uint64_t{0};

  uint64_t dropped = 0;
  store::RewriteOptions options;
  options.pass_line_object = false;
  auto changed = store::rewrite_ledger(
      [&](const store::LedgerEntry& entry, const Json&) {
        if (!ids.count(entry.id)) return store::LineDecision{};
        ++dropped;
        return store::LineDecision{store::LineAction::kDrop, {}};
      },
      options);
  PALIMAR_TRY(changed);
  if (*changed) store::bump_change_counter();
  for (const std::string& id : ids) {
    remove_todo_state(id);
    inject::remove_task_persona(id);
  }
  write_all_todo_inboxes();
  return dropped;
}

bool depends_on_reaches(const DependencyGraph& graph, const std::string& from,
                        const std::string& target, std::set<std::string>& visited) {
  // Depth first in the same order as the links are listed.
  std::vector<const std::string*> stack{&from};
  while (!stack.empty()) {
    const std::string& node = *stack.back();
    stack.pop_back();
    if (node == target) return true;
    if (!visited.insert(node).second) continue;
    auto it = graph.find(node);
    if (it == graph.end()) continue;
    for (auto dep = it->second.rbegin(); dep != it->second.rend(); ++dep) stack.push_back(&*dep);
  }
  return false;
}

Result<OrderedJson> set_todo_dependencies(const std::string& todo_id,
                                          const std::vector<std::string>& depends_on) {
  PALIMAR_TRY(store::require_permission(store::Capability::kManage));
  const auto todos = derive_todos();
  if (!find_todo(todos, todo_id)) return make_error("待办不存在");
  if (std::find(depends_on.begin(), depends_on.end(), todo_id) != depends_on.end())
    return make_error("待办不能依赖自己");
  DependencyGraph graph;
  for (const Todo& t : todos) graph[t.id] = t.depends_on;
  for (const std::string& dep : depends_on)
    if (!graph.count(dep)) return make_error("依赖的待办不存在：" + dep);
  graph[todo_id] = depends_on;
  for (const std::string& dep : depends_on) {
    std::set<std::string> visited;
    if (depends_on_reaches(graph, dep, todo_id, visited))
      return make_error("依赖会形成环：" + dep + " 最终又依赖当前待办");
  }
  PALIMAR_TRY(set_todo_dependency_list(todo_id, depends_on));
  return todos_to_value(derive_todos());
}

Result<std::string> retry_todo(const std::string& todo_id) {
  PALIMAR_TRY(store::require_permission(store::Capability::kExecute));
  const auto todos = derive_todos();
  const Todo* todo = find_todo(todos, todo_id);
  if (!todo) return make_error("待办不存在");
  if (todo->status != "failed") return make_error("只有失败的待办可以重试");
  if (!todo->blocked_by.empty())
    return make_error("依赖尚未完成：" + join(todo->blocked_by, ", ") + "；请先完成或调整依赖");
  PALIMAR_TRY(reopen_todo(todo_id));
  return "已重置为待执行（第 " + std::to_string(uint64_t{todo->attempts} + 1) + " 次重试）";
}

Result<uint64_t> retry_failed_todos(std::optional<uint32_t> max_attempts) {
  const uint32_t limit = std::clamp<uint32_t>(max_attempts.value_or(3), 1, 10);
  PALIMAR_TRY(store::require_permission(store::Capability::kExecute));
  uint64_t reopened = 0;
  for (const Todo& t : derive_todos()) {
    if (t.status != "failed" || t.attempts >= limit || !t.blocked_by.empty()) continue;
    if (reopen_todo(t.id)) ++reopened;
  }
  return reopened;
}

}  // namespace palimar::work
