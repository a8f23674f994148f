#pragma once
// A project's git history: the latest commits for the page and the assistant, and the
// import of commits into the ledger as "git_commit" entries.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/project.h"

namespace palimar::git {

struct CommitInfo {
  std::string hash;
  std::string short_hash;
  std::string author;
  std::string date;  // git's "iso" form
  std::string subject;
};

OrderedJson commit_info_to_json(const CommitInfo& commit);

// Newest first; empty when git fails. Fields are split at a unit separator, so a "|" in
// an author name or subject stays where it was written.
std::vector<CommitInfo> list_commits(const std::string& dir, uint64_t limit);

// Appends the newest `limit` commits that the ledger does not know yet for the project
// and answers how many. A commit is known when an entry of the project carries a tag of
// at least 7 hex digits that begins its full hash (short hashes grow with a repository).
Result<uint64_t> import_commits(const store::Project& project, uint64_t limit);

}  // namespace palimar::git
