#pragma once
// Whether a registered folder holds several independent projects. Bookkeeping in such a
// container would mix unrelated changes into one line of progress, so injection, guards,
// watching, commits and imports stop there unless the project allows containers.

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace palimar::store {

namespace fs = std::filesystem;

struct Project;

// True when one of the project markers (".git", "package.json", "AGENTS.md", ...) exists
// directly inside `dir`, links followed.
bool has_project_marker(const fs::path& dir);

// The number of project-like subfolders, 0 to 99. Never fails: what cannot be listed
// counts nothing. A git work tree counts 0.
uint32_t count_child_projects(const fs::path& dir);

// The same count, reused for 60 s per path (key: the path text lower-cased). Time comes
// from common::clock(), so tests move it by hand.
uint32_t cached_child_project_count(const fs::path& dir);

// Empties the count cache (tests; the cache otherwise lives as long as the process).
void clear_child_project_cache();

// True when the count is 3 or more and the project does not allow containers.
bool is_container(const Project& project);

// Refuses with
// "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。"
Status ensure_not_container(const Project& project);

}  // namespace palimar::store
