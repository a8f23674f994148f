#pragma once
// The two files between the program and an agent working on a todo: the project's todo
// inbox, which the program writes, and the agent's result file, which it ingests.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "work/todos.h"

namespace palimar::work {

std::filesystem::path todo_inbox_path(const std::string& project_name);

// The inbox text for the project's todos that are not done; empty when there are none.
std::string render_todo_inbox(const std::string& project_name, const std::vector<Todo>& todos);

// Writes the project's inbox only when its text changes, and removes it once nothing is
// left. "写入待办清单失败：{}".
Status write_todo_inbox(const std::string& project_name, const std::vector<Todo>& todos);

// Every registered project's inbox from the todos as they are now; failures are dropped.
void write_all_todo_inboxes();

// <project dir>/.palimar/todo-<id>.json; none for an id that is not a plain file-name part.
std::optional<std::filesystem::path> todo_result_path(const std::string& project_dir,
                                                      const std::string& todo_id);

struct TodoResult {
  std::string status;  // "done" or "failed"
  std::string agent;
  std::string summary;
};
// The result file's reader; none when the file is to stay where it is.
std::optional<TodoResult> parse_todo_result(std::string_view text);

// Merges the todo's result file into the ledger and todos.json and removes it. One lock
// for the whole merge, so a file is never merged twice at once. True when merged.
bool ingest_todo_result(const std::string& todo_id, const std::string& project_dir,
                        const std::string& project_name);

}  // namespace palimar::work
