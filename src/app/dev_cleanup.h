#pragma once
// Cleaning a developer's checkout: when the program runs from a build inside its own
// source tree, the caches that a build regenerates are deleted there; old backups are
// pruned in every case. Nothing outside a recognised tree is deleted but old backups.

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

namespace fs = std::filesystem;

// The checkout a program in `program_dir` was built in: the folder above a build folder
// ("build" or "build-…"), else the folder itself.
fs::path dev_source_root(const fs::path& program_dir);
// Whether `root` is this program's own source tree: a root CMakeLists.txt that declares
// `project(palimar` and a web/package.json whose name is "palimar-web". The error is the
// note the report shows.
Status recognise_source_tree(const fs::path& root);
// Whether the program at `program` runs from a build of its own source tree.
bool is_source_tree_build(const fs::path& program);

// The report of one cleanup for the running executable `program` (none when unknown).
OrderedJson cleanup_dev_artifacts(const std::optional<fs::path>& program);

}  // namespace palimar::app
