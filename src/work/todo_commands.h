#pragma once
// The user's todo commands: status and content, deletion, cleanup, dependencies, retries.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger_entry.h"

namespace palimar::work {

Status update_todo(const std::string& id, const std::string& status,
                   const std::optional<std::string>& content);
Status edit_todo_content(const std::string& id, const std::string& content);
// The removed entry, or none when the ledger changed between the read and the removal.
Result<std::optional<store::LedgerEntry>> delete_todo_records(const std::string& id);
Result<uint64_t> cleanup_todos(const std::string& status);
// The whole todo list after the change (todo_to_value objects).
Result<OrderedJson> set_todo_dependencies(const std::string& todo_id,
                                          const std::vector<std::string>& depends_on);
Result<std::string> retry_todo(const std::string& todo_id);
Result<uint64_t> retry_failed_todos(std::optional<uint32_t> max_attempts);

using DependencyGraph = std::map<std::string, std::vector<std::string>>;
// Walks the links with an explicit stack, so a long chain cannot exhaust the thread's stack.
bool depends_on_reaches(const DependencyGraph& graph, const std::string& from,
                        const std::string& target, std::set<std::string>& visited);

}  // namespace palimar::work
