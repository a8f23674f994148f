#pragma once
// The programs running on this machine, by name.

#include <filesystem>
#include <string>
#include <vector>

namespace palimar::platform {

// The process table of this system (a /proc folder here; tests pass a tree of that shape).
std::filesystem::path process_table();

// The name of every process in the table, in ascending process id order: the last path
// component of its argv[0], or its command name when the command line is empty (kernel
// threads). Processes that end while the table is read, or that we may not look at, are
// left out; a table that cannot be read gives none.
std::vector<std::string> running_process_names(const std::filesystem::path& table);

}  // namespace palimar::platform
