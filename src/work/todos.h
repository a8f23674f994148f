#pragma once
// Todos are derived every time from the ledger ("todo" and "todo_update" entries) and
// the program's own overrides in todos.json. Nothing here is cached.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"

namespace palimar::work {

struct Todo {
  std::string id;
  std::string project;
  std::string content;
  std::vector<store::Attachment> attachments;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string source;
  bool supervised = false;
  std::string executor_agent;
  std::vector<std::string> depends_on;
  std::vector<std::string> blocked_by;
  bool ready = false;
  uint32_t attempts = 0;
  std::string last_error;
  std::string dispatch_stage;
  std::string dispatch_agent;
  std::string dispatch_at;
};

struct TodoState {
  std::string status;
  std::string content;
  std::string updated_at;
  bool supervised = false;
  std::vector<std::string> depends_on;
  uint32_t attempts = 0;
  std::string last_error;
  std::string dispatch_stage;
  std::string dispatch_agent;
  std::string dispatch_at;
  bool operator==(const TodoState&) const = default;
};

using TodoStates = std::map<std::string, TodoState>;

bool is_todo_status(std::string_view status);

std::filesystem::path todo_states_path();

// Empty for a missing file and for any file that does not read whole.
TodoStates load_todo_states();
// The file's reader: one object of states, each with status, content and updatedAt.
std::optional<TodoStates> parse_todo_states(std::string_view text);
std::string serialize_todo_states(const TodoStates& states);
// Two-space indented object of the members in the order given.
std::string indented_object_of(
    const std::vector<std::pair<const std::string*, OrderedJson>>& members);
// Replaces the file whole; "保存待办状态失败：{}". Bumps the change counter.
Status save_todo_states(const TodoStates& states);

// One read-change-write of todos.json under the file's process-wide lock, so concurrent
// writers never lose each other's change. A file that does not read is moved aside
// before it is written over. `change` answers false when there is nothing to save.
Status update_todo_states(const std::function<bool(TodoStates&)>& change);

// "未知的待办状态" for anything but the four statuses.
Status set_todo_status(const std::string& id, const std::string& status,
                       const std::optional<std::string>& content);
Status reopen_todo(const std::string& id);
void remove_todo_state(const std::string& id);
void mark_todo_failed(const std::string& id, const std::string& reason);
void record_dispatch_stage(const std::string& id, const std::optional<std::string>& agent,
                           const std::string& stage);
void set_todo_supervised(const std::string& id, bool on);
Status set_todo_dependency_list(const std::string& id, const std::vector<std::string>& depends_on);

// Merge, blocking and display order, with the states given (derive_todos reads them).
std::vector<Todo> derive_todos_with(const std::vector<store::LedgerEntry>& entries,
                                    const TodoStates& states);
std::vector<Todo> derive_todos(const std::vector<store::LedgerEntry>& entries);
std::vector<Todo> derive_todos();

OrderedJson todo_to_value(const Todo& todo);
OrderedJson todos_to_value(const std::vector<Todo>& todos);
// The compact JSON array.
std::string todo_to_json(const std::vector<Todo>& todos);

}  // namespace palimar::work
