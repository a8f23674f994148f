#pragma once
// Real git repositories for tests, made with the git program in a folder the test owns.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace palimar::testing {

// Runs git in `dir` with a fixed identity and answers the whole run (exit code, both
// streams); an empty result when git could not start.
platform::ProcessResult git_run(const std::filesystem::path& dir,
                                const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env = {});
// The same, answering only its standard output ("" on failure).
std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A repository on branch "main" with one committed file "README.md" (three lines) and,
// when `remote` is not empty, the remote "origin" at that URL.
void make_git_repo(const std::filesystem::path& dir, const std::string& remote = "");

}  // namespace palimar::testing
