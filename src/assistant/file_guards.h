#pragma once
// What the assistant's tools may read, search and write on this computer. These are
// tripwires for a cooperative model, not a sandbox: anything that can run a shell can
// reach what these refuse. They keep the model from wandering into keys and program
// state by accident, and they are applied to the path as given and as resolved.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace palimar::assistant {

namespace fs = std::filesystem;

// Folders of keys, keyrings, caches and the system's pseudo files (either separator,
// any case, as a path fragment).
bool is_protected_path(std::string_view path);
// A file name that suggests keys or tokens (".env*", "id_rsa", ".pgpass", "*.p12", ...).
bool is_credential_like_name(std::string_view file_name);

std::vector<fs::path> skill_search_roots();
std::vector<fs::path> allowed_read_roots();
// Not protected, as given and resolved, and inside one of the roots once resolved.
bool is_allowed_read_path(const fs::path& path, const std::vector<fs::path>& roots);

// Every line in which a secret rule matches becomes "[已脱敏：<rule>]".
std::string redact_secret_lines(std::string_view text);

// Tool read_file.
Result<std::string> read_allowed_file(std::string_view path_text);
// Tool search_files.
Result<std::string> search_allowed_files(std::string_view query, std::string_view root);

// The first step of write_file: the absolute path to write, or the refusal.
Result<fs::path> resolve_write_target(std::string_view path_text);
// Tool write_file: guarded, atomic, an existing file outside the data folder backed up
// first.
Result<std::string> write_guarded_file(std::string_view path_text, std::string_view content);

// Whether a chat attachment may be read: inside the attachment store or a registered
// project, not protected, not credential-like.
bool is_readable_attachment(const fs::path& path);

// "\" read as "/"; a drive-letter path ("C:...") is refused with "路径无效"; a leading
// "~/" is the home folder.
Result<std::string> normalize_model_path(std::string_view text);

}  // namespace palimar::assistant
