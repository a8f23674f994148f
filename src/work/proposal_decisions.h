#pragma once
// What the user decides about a commit proposal: approve (the controlled commit), reject,
// split; and rejecting the pending proposals that newer ones of their project replaced.

#include <optional>
#include <string>

#include "common/result.h"
#include "work/controlled_commit.h"
#include "work/dispatch.h"
#include "work/todo_runs.h"

namespace palimar::work {

// Actions "approve", "reject", "split"; "未知操作" otherwise. The caller has checked the window.
Result<CommitOutcome> decide_proposal(const std::string& proposal_id, const std::string& action,
                                      const std::optional<std::string>& message);
Result<uint64_t> reject_superseded_proposals();
// Turns the proposal into a todo for the project's agent and dispatches it at once; the
// run is watched among `runs`.
Result<CommitOutcome> send_proposal_to_agent(const std::string& proposal_id,
                                             const std::optional<std::string>& requirement,
                                             TodoRuns& runs, SharedRunReports emit,
                                             DispatchHost& host);

}  // namespace palimar::work
