#pragma once
// The one place the program itself runs `git commit`: exactly the paths a proposal lists,
// within the size, rate and secret limits.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "git/guarded_push.h"
#include "git/secret_scan.h"
#include "store/config.h"
#include "store/project.h"
#include "work/proposals.h"

namespace palimar::work {

using git::CommitOutcome;

// Runs on the caller's thread and blocks for as long as git needs. Two runs on one
// repository never overlap: the second waits.
Result<CommitOutcome> run_controlled_commit(const store::Project& project, const Proposal& proposal,
                                            const store::Config& config,
                                            const std::optional<std::string>& message_override,
                                            bool auto_mode);

// The git argument for a listed path, or the refusal ("提交建议包含非法路径：{}",
// "提交建议路径越出项目目录：{}"). `root` is the project's directory.
Result<std::string> checked_commit_path(const std::string& root, const std::string& listed);

Status record_commit_result(const std::string& project_name, const std::string& message,
                            const std::string& short_hash, const std::vector<std::string>& files,
                            int64_t lines, int64_t file_count);
std::vector<std::string> describe_secret_hits(const std::vector<git::SecretHit>& hits);
std::optional<std::string> non_blank_message(const std::optional<std::string>& text);
std::string commit_failed_error(std::string_view cause);

}  // namespace palimar::work
