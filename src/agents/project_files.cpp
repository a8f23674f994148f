#include "agents/project_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/text.h"
#include "store/container.h"

namespace palimar::agents {

namespace {

namespace fs = std::filesystem;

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

EntryKind entry_kind(const fs::path& p, unsigned char d_type) {
  if (d_type == DT_DIR) return EntryKind::kFolder;
  struct stat st {};
  if (d_type == DT_UNKNOWN) {
    if (::lstat(p.c_str(), &st) != 0) return EntryKind::kOther;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (!S_ISLNK(st.st_mode)) return EntryKind::kOther;
  } else if (d_type != DT_LNK) {
    return EntryKind::kOther;
  }
  // A link is never walked into; one that leads to a folder is no file either.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EntryKind::kLinkToFolder
                                                            : EntryKind::kOther;
}

std::string relative_text(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return file.string();
  return rel.string();
}

}  // namespace

std::vector<ProjectFileHit> find_project_files(const std::vector<store::Project>& projects,
                                               std::string_view query_text,
                                               std::optional<uint64_t> limit_arg) {
  std::vector<ProjectFileHit> hits;
  const std::string query = common::to_lower(common::trim(query_text));
  if (common::count_code_points(query) < 2) return hits;
  const size_t limit = static_cast<size_t>(
      std::clamp<uint64_t>(limit_arg.value_or(kDefaultFileHits), 1, kMaxFileHits));
  size_t entries = 0;
  for (const store::Project& p : projects) {
    if (hits.size() >= limit) break;
    const fs::path root(p.path);
    if (!is_folder(root)) continue;
    if (!p.allow_container && store::cached_child_project_count(root) >= 3) continue;
    const std::string project_name = p.alias.empty() ? p.name : p.alias;
    size_t project_hits = 0;
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [dir, level] = std::move(stack.back());
      stack.pop_back();
      // Only this folder is too deep; its siblings higher up are still walked.
      if (level > kMaxWalkLevel) continue;
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      bool stop_project = false;
      while (const dirent* e = ::readdir(d)) {
        const std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        if (++entries > kMaxWalkEntries) {
          ::closedir(d);
          return hits;
        }
        const fs::path child = dir / std::string(raw);
        const std::string lower = common::to_lower(common::lossy_utf8(raw));
        const EntryKind kind = entry_kind(child, e->d_type);
        if (kind == EntryKind::kFolder) {
          if (!skipped_folder(lower)) stack.emplace_back(child, level + 1);
          continue;
        }
        if (kind == EntryKind::kLinkToFolder) continue;
        if (lower.find(query) == std::string::npos) continue;
        hits.push_back(ProjectFileHit{p.id, project_name, common::lossy_utf8(child.string()),
                                      common::lossy_utf8(relative_text(child, root)),
                                      common::lossy_utf8(raw)});
        if (hits.size() >= limit) {
          ::closedir(d);
          return hits;
        }
        if (++project_hits >= kFileHitsPerProject) {
          stop_project = true;
          break;
        }
      }
      ::closedir(d);
      if (stop_project) break;
    }
  }
  return hits;
}

std::vector<ProjectFileHit> find_project_files(std::string_view query,
                                               std::optional<uint64_t> limit) {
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
