#pragma once
// Builders for agents' on-disk session stores in a test's temp HOME: JSON-lines logs,
// modification times and real SQLite databases made through the C API.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/sessions_record.h"

namespace palimar::testing {

// Writes the lines, each followed by "\n", creating folders.
void write_lines(const std::filesystem::path& p, const std::vector<std::string>& lines);
// Sets the last-write time (links followed) to whole seconds since 1970.
void set_mtime(const std::filesystem::path& p, int64_t unix_seconds);
// Creates the database (and folders) and runs the statements; throws on failure.
void make_sqlite(const std::filesystem::path& db, const std::vector<std::string>& statements);

// A compact one-line description of a record for assertion messages.
std::string describe(const agents::AgentSession& s);

}  // namespace palimar::testing
