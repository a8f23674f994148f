#pragma once
// What the user decides about a commit proposal: approve (the controlled commit), reject,
// split; and rejecting the pending proposals that newer ones of their project replaced.

#include <optional>
#include <string>

#include "common/result.h"
#include "work/controlled_commit.h"

namespace palimar::work {

// Actions "approve", "reject", "split"; "未知操作" otherwise. The caller has checked the window.
Result<CommitOutcome> decide_proposal(const std::string& proposal_id, const std::string& action,
                                      const std::optional<std::string>& message);
Result<uint64_t> reject_superseded_proposals();

}  // namespace palimar::work
