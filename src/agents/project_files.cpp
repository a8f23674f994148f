/*
 * Searches the registered project folders for files whose names contain a query, ignoring letter
 * case, and turns the hits into JSON on request. The overloads all lead to the one that takes a
 * budget, which walks one project after another with an explicit stack of folders. The entry count
 * and the hit limit are shared by the whole search, so projects early in the list can use them up
 * before later ones are reached. Hits come in walk order, unsorted.
 */
#include "agents/project_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "common/ascii_case.h"
#include "common/text.h"
#include "store/container.h"

namespace palimar::agents {

namespace {

namespace fs = std::filesystem;

// Expects a name already lower-cased, so "Build" is skipped like "build". The walk asks this for
// folders alone; a file called ".env" or "build" can still be a hit.
bool skipped_folder(const std::string& lower_name) {
  static constexpr std::array<std::string_view, 8> kSkipped = {
      "out", "dist", "venv", "build", "target", "coverage", "__pycache__", "node_modules"};
  if (lower_name.starts_with('.')) return true;
  return std::find(kSkipped.begin(), kSkipped.end(), lower_name) != kSkipped.end();
}

// The registered folder itself may be a link (a project kept on another disk); only the
// entries below it are never followed.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class EntryKind { kFolder, kOther, kLinkToFolder };

// Looked up relative to the open folder, so most entries never need a full path.
EntryKind entry_kind(int dir_fd, const char* name, unsigned char d_type) {
  if (d_type == DT_DIR) return EntryKind::kFolder;
  struct stat st {};
  // Some file systems leave the type out of the directory entry. The entry itself is asked first,
  // without following it, so that a link is still told apart from the folder it leads to.
  if (d_type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (!S_ISLNK(st.st_mode)) return EntryKind::kOther;
  } else if (d_type != DT_LNK) {
    return EntryKind::kOther;
  }
  // A link is never walked into; one that leads to a folder is no file either.
  return ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? EntryKind::kLinkToFolder
                                                                      : EntryKind::kOther;
}

// Nearly every name is plain ASCII, and folding it by hand gives what the full Unicode
// fold gives at a fraction of the cost; anything else still takes the full fold.
void lower_name(std::string_view raw, std::string& out) {
  out.assign(raw);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // Drops the half-folded copy and starts again from the raw name, since a multi-byte
      // character cannot be folded byte by byte.
      out = common::to_lower(common::lossy_utf8(raw));
      return;
    }
    c = common::to_lower_ascii(c);
  }
}

// What `dir / name` spells, without building a path object for every entry.
std::string child_path(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // Keeps a root of "/" from giving "//etc"; "/a" and "b" still give "/a/b".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string relative_text(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_relative(root);
  // For root /p/app, /p/app/src/a.c gives src/a.c. A file that cannot be expressed below the root
  // keeps its full path.
  if (rel.empty() || *rel.begin() == "..") return file.string();
  return rel.string();
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<ProjectFileHit> find_project_files(const std::vector<store::Project>& projects,
                                               std::string_view query_text,
                                               std::optional<uint64_t> limit_arg) {
  return find_project_files(projects, query_text, limit_arg, FileWalkBudget{});
}

std::vector<ProjectFileHit> find_project_files(const std::vector<store::Project>& projects,
                                               std::string_view query_text,
                                               std::optional<uint64_t> limit_arg,
                                               const FileWalkBudget& budget) {
  std::vector<ProjectFileHit> hits;
  const std::string query = common::to_lower(common::trim(query_text));
  // Counts characters, not bytes, so a single two-byte letter is still too short.
  if (common::count_code_points(query) < 2) return hits;
  // With the default budget no limit gives 80, 0 gives 1 and 500 gives 200. The inner max keeps
  // the upper bound from falling below 1, which std::clamp does not allow.
  const size_t limit = static_cast<size_t>(std::clamp<uint64_t>(
      limit_arg.value_or(kDefaultFileHits), 1, std::max<uint64_t>(budget.max_hits, 1)));
  size_t entries = 0;
  std::string lower;
  for (const store::Project& p : projects) {
    if (hits.size() >= limit) break;
    const fs::path root(p.path);
    if (!is_folder(root)) continue;
    if (!p.allow_container && store::cached_child_project_count(root) >= 3) continue;
    const std::string project_name = p.alias.empty() ? p.name : p.alias;
    size_t project_hits = 0;
    std::vector<std::pair<std::string, int>> stack{{root.string(), 0}};
    while (!stack.empty()) {
      // Taken out by value before the pop: pushing subfolders below may reallocate the stack while
      // dir is still in use.
      auto [dir, level] = std::move(stack.back());
      stack.pop_back();
      // Only this folder is too deep; its siblings higher up are still walked.
      if (level > kMaxWalkLevel) continue;
      const std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
      if (!d) continue;
      // Belongs to the open DIR and is closed with it, so it must not be closed separately.
      const int dir_fd = ::dirfd(d.get());
      bool stop_project = false;
      while (const dirent* e = ::readdir(d.get())) {
        const std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        // Counted before any filter, so skipped folders, links and non-matching files use up the
        // budget too. Running out ends the search for all projects and keeps the hits found so
        // far.
        if (++entries > budget.max_entries) return hits;
        lower_name(raw, lower);
        const EntryKind kind = entry_kind(dir_fd, e->d_name, e->d_type);
        if (kind == EntryKind::kFolder) {
          // A folder is queued without comparing its name with the query, so folders are never
          // hits themselves.
          if (!skipped_folder(lower)) stack.emplace_back(child_path(dir, raw), level + 1);
          continue;
        }
        if (kind == EntryKind::kLinkToFolder) continue;
        if (lower.find(query) == std::string::npos) continue;
        const fs::path child(child_path(dir, raw));
        hits.push_back(ProjectFileHit{p.id, project_name, common::lossy_utf8(child.string()),
                                      common::lossy_utf8(relative_text(child, root)),
                                      common::lossy_utf8(raw)});
        if (hits.size() >= limit) return hits;
        // Stops one crowded project from filling the whole list. The flag is needed because break
        // leaves just the readdir loop, while folders may still be waiting on the stack.
        if (++project_hits >= budget.hits_per_project) {
          stop_project = true;
          break;
        }
      }
      if (stop_project) break;
    }
  }
  return hits;
}

std::vector<ProjectFileHit> find_project_files(std::string_view query,
                                               std::optional<uint64_t> limit) {
  // Tested here as well so that a query too short to search does not load the project list.
  if (common::count_code_points(common::trim(query)) < 2) return {};
  return find_project_files(store::load_projects(), query, limit);
}

OrderedJson project_file_hits_json(const std::vector<ProjectFileHit>& hits) {
  OrderedJson out = OrderedJson::array();
  for (const ProjectFileHit& h : hits)
    out.push_back(OrderedJson{{"projectId", h.project_id},
                              {"projectName", h.project_name},
                              {"path", h.path},
                              {"relative", h.relative},
                              {"name", h.name}});
  return out;
}

}  // namespace palimar::agents
