#pragma once
// The data directory ~/.ostrand and the paths of what subsystems 1 and 2 keep there.
// Every function computes the profile folder afresh and creates nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palimar::store {

namespace fs = std::filesystem;

fs::path home_dir();
fs::path data_dir();

fs::path ledger_path();
fs::path projects_path();
fs::path config_path();
fs::path agent_profiles_path();
fs::path permissions_path();
fs::path backups_dir();
fs::path hooks_dir();
fs::path logs_dir_path();
fs::path inbox_dir();
// The brief of the project with this name (not id): inbox/<sanitized name>.md.
fs::path project_brief_path(std::string_view project_name);

// "~/x", "$HOME/x" and "%USERPROFILE%/x" (also with "\") become paths in the home folder,
// a "\" in the rest read as "/"; none for an empty or all-blank text; everything else is
// the trimmed text unchanged.
std::optional<fs::path> expand_home(std::string_view text);

// "~" and "~/..." become the home folder's text; then %APPDATA%, %LOCALAPPDATA%,
// %USERPROFILE%, %PUBLIC%, $APPDATA, $LOCALAPPDATA and $HOME are replaced as plain,
// case-sensitive substrings where their variable has a value. Never fails.
std::string expand_env_placeholders(std::string_view text);

// Letters and digits of any script and "-", "." and "_" stay; every other character
// becomes one "_". Same number of characters as the input.
std::string sanitize_file_name(std::string_view text);

// A comparison key for directory spellings: "/" -> "\", trailing "\" removed, full
// lower-case mapping. Never used as a path.
std::string normalize_path_key(std::string_view text);

}  // namespace palimar::store
