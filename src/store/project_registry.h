#pragma once
// Registering directories as projects, and the registry's commands. Registration
// refuses system folders, the home folder and its desktop, documents and download
// folders (wherever the desktop's user-dirs put them), folders holding several projects
// and folders that overlap a registered project.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::store {

// The canonical absolute form (links resolved) as text; the text unchanged when the
// path cannot be resolved.
std::string normalize_project_dir(std::string_view path);

// True when `inner` lies strictly below `outer` (trailing separators ignored).
bool path_contains(std::string_view outer, std::string_view inner);

// Folders that are never a project and never go to the trash: the data directory and
// anything inside it (it holds the ledger and every backup), and any folder that holds
// the home folder or the data directory (a project's folder is removed whole).
enum class GuardedFolder { kNone, kDataDir, kHomeOrAbove };
// Compared on canonical paths ("." and ".." and links resolved first), byte for byte as
// this file system compares names; the lexical forms of home and the data directory count
// too, so a linked home is caught under either name.
GuardedFolder guarded_folder(std::string_view path);

// The home folder, or its desktop, documents or download folder (canonical forms).
bool is_collecting_folder(std::string_view path);
// The project registered for the folder, compared in canonical form.
std::optional<Project> registered_project_at(std::string_view path);

// Validates the directory and appends it as a new project, or answers the project
// already registered for it (unchanged, nothing saved).
Result<Project> add_project_record(std::string_view path);

// The whole registration: the `manage` capability, add_project_record, then git guard
// and contract injection through `hooks` unless the folder is a container.
// Failures of guard and injection never fail the registration.
Result<Project> register_project(const ProjectHooks& hooks, std::string_view path);

// ---- Commands (none is limited to the main window) ----

// The project as a record.
Result<OrderedJson> add_project(const ProjectHooks& hooks, std::string_view path);
// Needs `manage`; strips the project's contracts when it exists, then drops the record.
Status remove_project(const ProjectHooks& hooks, std::string_view id);
Status set_container_policy(std::string_view project_id, bool allow);
// Needs `manage`; an absent agent clears the choice.
Status set_project_executor(std::string_view project_id, std::optional<std::string_view> agent_id);
Status update_project_label(std::string_view project_id, std::string_view alias,
                            std::string_view note);

}  // namespace palimar::store
