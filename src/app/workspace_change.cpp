/*
 * Filters reported paths and turns a batch of changed ones into one ledger entry. Noise is judged
 * on lower-cased text against fixed folder and file names, with a directory check on disk as the
 * last step. The entry builder takes relative paths and derives the summary, a capped file list
 * and the full count from the same list. Apart from that disk check, results depend on the
 * arguments alone.
 */
#include "app/workspace_change.h"

#include <algorithm>

#include "common/text.h"

namespace palimar::app {

namespace fs = std::filesystem;

namespace {

// Entries must be lower case, as paths are lowered before the search, and need both slashes to
// match whole names: "/build/" is found in "/p/build/a" but not in "/p/rebuild/a".
constexpr std::string_view kNoiseFolders[] = {
    "/node_modules/", "/.git/",        "/target/", "/dist/",    "/build/", "/out/",
    "/obj/",          "/bin/",         "/.godot/", "/library/", "/temp/",  "/.next/",
    "/.venv/",        "/__pycache__/", "/.idea/",  "/inbox/"};

constexpr std::string_view kOwnInstructionFiles[] = {".rules",
                                                     "qwen.md",
                                                     "warp.md",
                                                     "iflow.md",
                                                     "crush.md",
                                                     "claude.md",
                                                     "gemini.md",
                                                     "agents.md",
                                                     ".goosehints",
                                                     "codebuddy.md",
                                                     "guidelines.md",
                                                     "conventions.md",
                                                     "ostrand.md",
                                                     "ostrand.mdc",
                                                     ".augment-guidelines",
                                                     "copilot-instructions.md"};

constexpr size_t kShownNames = 3;
constexpr size_t kShownNameChars = 32;

// The name common::atomic writes give their temp file before renaming it over the target.
bool is_own_temp_file(std::string_view name) {
  // The last marker counts, so a target whose own name contains ".tmp-" is still recognised.
  // Position 0 is refused because no target name would precede the marker.
  const size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 5);
  // Expects three runs of digits with a hyphen between them and nothing after: "a.txt.tmp-812-3-0"
  // passes, while "a.txt.tmp-812-3" fails for want of the second hyphen.
  for (int part = 0; part < 3; ++part) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    if (part < 2) {
      if (rest.empty() || rest.front() != '-') return false;
      rest.remove_prefix(1);
    }
  }
  return rest.empty();
}

}  // namespace

// Wraps the lowered name in slashes to give it the table's form, so "Build" becomes "/build/" and
// plain equality is enough.
bool is_ignored_folder(const fs::path& folder) {
  const std::string name =
      "/" + common::to_lower(common::lossy_utf8(folder.filename().string())) + "/";
  return std::find(std::begin(kNoiseFolders), std::end(kNoiseFolders), name) !=
         std::end(kNoiseFolders);
}

bool is_watch_noise(const fs::path& path) {
  const std::string lower = common::to_lower(common::lossy_utf8(path.string()));
  for (std::string_view folder : kNoiseFolders) {
    if (lower.find(folder) != std::string::npos) return true;
  }
  const std::string name = common::to_lower(common::lossy_utf8(path.filename().string()));
  if (is_own_temp_file(name)) return true;
  for (std::string_view own : kOwnInstructionFiles) {
    if (name == own) return true;
  }
  // The error_code overload does not throw. A path that no longer exists gives false, so a deleted
  // file still counts as a change. A noise folder reported without a trailing slash misses the
  // search above and is caught here while it exists.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string relative_to_project(const std::string& path, const std::string& project_dir) {
  std::string dir = project_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The character after the prefix must be a slash, so "/p/app" does not claim "/p/application/x".
  // The root already ends in its slash, hence the separate case that strips one character.
  if (path.size() > dir.size() && path.starts_with(dir) &&
      (path[dir.size()] == '/' || dir == "/")) {
    return path.substr(dir == "/" ? 1 : dir.size() + 1);
  }
  return path;
}

std::string workspace_change_summary(const std::vector<std::string>& relative_paths) {
  std::vector<std::string> items;
  for (size_t i = 0; i < relative_paths.size() && i < kShownNames; ++i) {
    std::string name = fs::path(relative_paths[i]).filename().string();
    // A path ending in "/" has an empty filename, so its whole text is shown instead.
    if (name.empty()) name = relative_paths[i];
    // Counted in code points, not bytes, so a multi-byte character is not split; a name of exactly
    // 32 stays whole.
    if (common::count_code_points(name) > kShownNameChars)
      name = common::truncate_code_points(name, kShownNameChars) + "…";
    items.push_back(std::move(name));
  }
  // The number is the whole batch, not the remainder: five paths give three names and "等 5 个文件".
  if (relative_paths.size() > kShownNames)
    items.push_back("等 " + std::to_string(relative_paths.size()) + " 个文件");
  std::string summary = "工作区变更：";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) summary += "、";
    summary += items[i];
  }
  return summary;
}

store::LedgerEntry workspace_change_entry(const std::string& project_name,
                                          const std::vector<std::string>& relative_paths,
                                          int64_t lines, const std::string& timestamp) {
  store::LedgerEntry e;
  e.kind = "workspace_change";
  e.timestamp = timestamp;
  e.project = project_name;
  e.agent = std::string(kWatcherAgent);
  e.summary = workspace_change_summary(relative_paths);
  // The cap applies to the list alone: 70 paths store 50 names, while the change scale below still
  // says 70.
  const size_t kept = std::min(relative_paths.size(), kMaxFilesTouched);
  e.files_touched.assign(relative_paths.begin(),
                         relative_paths.begin() + static_cast<std::ptrdiff_t>(kept));
  e.change_scale = store::ChangeScale{lines, static_cast<int64_t>(relative_paths.size())};
  e.source = "watcher";
  return e;
}

}  // namespace palimar::app
