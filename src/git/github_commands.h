#pragma once
// What the page asks of GitHub: the account check, the release check, a project's
// repository view and the ledger sync (push this machine's ledger, pull the others').

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "git/github_connection.h"

namespace palimar::git {

// github_save: the token (trimmed; a blank one changes nothing) and the sync repository.
Result<OrderedJson> github_save(const std::optional<std::string>& token,
                                const std::optional<std::string>& sync_repo);
Result<OrderedJson> github_use_gh();

// Each call that reaches GitHub takes the endpoint it reaches (github.com unless a test
// serves its own).
Result<std::string> github_test(const GithubEndpoint& github = {});
Result<std::string> github_check_update(std::string_view current_version,
                                        const GithubEndpoint& github = {});

// Owner and repository name from any usual form of a GitHub remote URL, or none.
std::optional<std::pair<std::string, std::string>> parse_github_remote(
    std::string_view url, const GithubEndpoint& github = {});
Result<OrderedJson> github_repo_view(const std::string& remote_url,
                                     const GithubEndpoint& github = {});

// This machine's name in the sync repository: COMPUTERNAME, else HOSTNAME, else the
// host's own name, else "device"; every character but [A-Za-z0-9_-] becomes "-".
std::string sync_device_name();
bool is_code_marker_name(std::string_view name);

Result<OrderedJson> github_inspect_sync_repo(std::string_view repo,
                                             const GithubEndpoint& github = {});
Result<std::string> github_sync(const GithubEndpoint& github = {});
Result<uint64_t> github_pull(const GithubEndpoint& github = {});

}  // namespace palimar::git
