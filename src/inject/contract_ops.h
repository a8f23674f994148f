#pragma once
// Writing, refreshing and removing the contract block in a project's instruction files.
// Every write keeps the user's text around the block and takes a backup first; without
// the backup there is no write. A file that exists but is not UTF-8 text, one whose
// markers do not pair up, and one whose real location lies outside the project are
// never rewritten or deleted. Each operation runs on the contract writer it is given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "inject/contract.h"
#include "inject/contract_writer.h"
#include "inject/host.h"
#include "inject/injection_records.h"

namespace palimar::inject {

// The file's new text with the block written in (in place of the first block, further
// blocks dropped, or appended after the user's text with one empty line between). None
// when the markers do not pair up, or would not once the pieces are joined (a marker of
// the user's that stood behind ours on one line would begin a line): the file is then
// not ours to change.
std::optional<std::string> splice_contract_in(std::string_view old_text,
                                              std::string_view project_name,
                                              const ContractTarget& target);
// The file's text with every block taken out (the pieces around them joined by an empty
// line); none under the same rule.
std::optional<std::string> splice_contract_out(std::string_view old_text);

// What registration and the dropped-paths import call for a project (force true at
// registration). Records in processing order, or an error text.
Result<std::vector<InjectionRecord>> inject_project_contracts(
    ContractWriter& writer, const InjectProject& project, const std::vector<std::string>& agent_ids,
    bool force);
// Re-renders every block already present; answers the number of files rewritten.
size_t refresh_project_contracts(ContractWriter& writer, const InjectProject& project);
// Every registered project that is not a container.
void refresh_all_project_contracts(ContractWriter& writer);
// Queues refresh_all_project_contracts on the contract writer; requests made while one
// is still waiting are the same request.
void start_contract_refresh(ContractWriter& writer);
// Blocks until the contract writer has nothing left to do (tests).
void wait_for_contract_refreshes(ContractWriter& writer);
Result<InjectionRecord> remove_agent_contract(ContractWriter& writer, const InjectProject& project,
                                              std::string_view agent_id);
// Before a project's registration goes: every known instruction file, rule files (the
// git guard is its owner's to remove).
void strip_project_contracts(ContractWriter& writer, const InjectProject& project);

}  // namespace palimar::inject
