#pragma once
// What is built on detection for the rest of the system: which agents left marker files
// in a project, and which program to start for an agent when a todo is dispatched to it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_detection.h"

namespace palimar::agents {

// The agent ids whose marker files or folders exist in `project` (CLAUDE.md or .claude,
// .cursor, ...), in the fixed table order, each at most once.
std::vector<std::string> detect_project_agent_hints(const std::filesystem::path& project);

// The program to start for `agent`, or none. A catalogue agent is looked for on PATH by
// its commands, then in the install folders and shortcuts the evidence scan matched to
// it; any agent is finally looked for by name among all evidence. Paths in browser
// folders or named like a browser are never answered. `catalog` is the one detection used.
std::optional<std::string> find_agent_executables(const DetectedAgent& agent,
                                                  const std::vector<CatalogAgent>& catalog);

// The first executable regular file at or up to three folder levels below `folder`
// (files of a folder before its sub-folders; symbolic links to folders not followed)
// whose name is not an auxiliary program and whose name words contain one of `tokens`.
std::optional<std::string> find_program_in_folder(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& tokens,
                                                  int depth = 0);

// The words of normalize_words(name) longer than 2 characters.
std::vector<std::string> name_tokens(std::string_view name);

// True unless the path's file name, lower-cased, holds "browser" or "浏览器".
bool not_browser_shortcut(const std::filesystem::path& path);

// Appends `id` unless it is empty, "__universal__" or already listed.
void push_unique_agent_id(std::vector<std::string>& ids, std::string_view id);

// Whether `path` lies at or below the folder whose store::normalize_path_key is `key`.
bool path_within_key(std::string_view key, std::string_view path);

}  // namespace palimar::agents
