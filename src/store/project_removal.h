#pragma once
// Removing a project for good: its contracts and guard, its ledger history (backed up
// first), its registration and, on request, its directory, which goes to the trash.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::store {

// Drops every ledger line whose entry belongs to the project of this name (exact),
// through the ledger's rewrite with its backup; answers how many. An unreadable ledger
// counts as empty.
Result<uint64_t> purge_project_entries(std::string_view project_name);

// Command trash_project (not limited to the main window). Needs `manage`; every
// refusal (unknown id, capability, a root, the home folder or the program's own folder)
// comes before anything is changed. Answers a sentence for the user.
Result<std::string> trash_project(std::string_view id, bool delete_files);

}  // namespace palimar::store
