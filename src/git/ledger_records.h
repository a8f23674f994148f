#pragma once
// Entries the git side writes to the ledger in the program's own name.

#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::git {

// A "security_event" entry: what a scan blocked and why.
Status record_security_event(std::string_view project_name, std::string_view summary,
                             std::string_view detail);

// The current local time as the records write it.
std::string now_rfc3339();

}  // namespace palimar::git
