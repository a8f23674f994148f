#pragma once
// Removing a project for good: its contracts and guard, its ledger history (backed up
// first), its registration and, on request, its directory, which goes to the trash.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "store/project_hooks.h"

namespace palimar::store {

// Drops every ledger line whose entry belongs to the project of this name (exact),
// through the ledger's rewrite with its backup; answers how many. An unreadable ledger
// counts as empty.
Result<uint64_t> purge_project_entries(std::string_view project_name);

// Command trash_project (not limited to the main window). Needs `manage`; every
// refusal (unknown id, capability, the data directory or a folder inside it, the home
// folder or one above it, the program's own folder) comes before anything is changed.
// Registration, folder and ledger history go together: when one of them cannot go (the
// purged ledger cannot be written, the record cannot be saved, the folder cannot be
// trashed), the error is the answer and the others stay. Answers a sentence for the
// user.
Result<std::string> trash_project(const ProjectHooks& hooks, std::string_view id,
                                  bool delete_files);

}  // namespace palimar::store
