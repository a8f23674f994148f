#pragma once
// The one sanctioned push of a registered project: the outgoing commits are scanned for
// credentials first, and only the commit that was scanned is pushed, with the allow
// value the pre-push guard asks for.

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "store/project.h"

namespace palimar::git {

struct CommitOutcome {
  bool ok = false;
  std::string message;
  std::string commit_hash;
};

OrderedJson commit_outcome_to_json(const CommitOutcome& outcome);

// Blocks the calling thread for as long as git needs; callers run it off the window's
// thread. Records a "push_result" entry on success and a "security_event" when the scan
// blocks.
Result<CommitOutcome> push_to_remote(const store::Project& project);

}  // namespace palimar::git
