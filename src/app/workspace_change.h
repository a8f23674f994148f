#pragma once
// The pure rules of the workspace watcher: which reported paths are noise, and how a
// batch of changed paths becomes the text of one "workspace_change" entry.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/ledger_entry.h"

namespace palimar::app {

inline constexpr std::string_view kWatcherAgent = "Palimar Watcher";
inline constexpr size_t kMaxFilesTouched = 50;

// True when a reported path is to be ignored: it lies in a build, dependency, tool or
// inbox folder (matched as a whole folder name anywhere in the absolute path), it is one
// of the instruction files the system writes itself, or it names an existing directory.
// Our own atomic writes' temp files ("<name>.tmp-<pid>-<n>-<n>") are noise too.
bool is_watch_noise(const std::filesystem::path& path);

// True for a folder whose name is one of those build, dependency, tool or inbox folders:
// the watcher does not descend into it.
bool is_ignored_folder(const std::filesystem::path& folder);

// The path relative to `project_dir`; the path's whole text when it is not below it.
std::string relative_to_project(const std::string& path, const std::string& project_dir);

// "工作区变更：" and up to three file names (each cut to 32 characters and "…"),
// with "等 N 个文件" when there are more, joined with "、".
std::string workspace_change_summary(const std::vector<std::string>& relative_paths);

// The entry for one batch: the first 50 paths in filesTouched, every path counted in
// changeScale.files. `timestamp` is the local time of writing.
store::LedgerEntry workspace_change_entry(const std::string& project_name,
                                          const std::vector<std::string>& relative_paths,
                                          int64_t lines, const std::string& timestamp);

}  // namespace palimar::app
