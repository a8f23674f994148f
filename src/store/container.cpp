/*
 * Decides whether a project's folder holds several projects, and refuses with an error when it
 * does. ensure_not_container asks is_container, which compares a count of project-like subfolders
 * with 3. That count comes from a mutex-guarded map shared by the whole process;
 * count_child_projects walks the disk only when the map has no entry younger than 60 s.
 */
#include "store/container.h"

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.h"
#include "common/text.h"
#include "store/project.h"

namespace palimar::store {

namespace {

constexpr std::array<const char*, 13> kMarkers = {
    ".git",      "package.json", "pyproject.toml", "Cargo.toml", "go.mod",
    "pom.xml",   "build.gradle", "composer.json",  "AGENTS.md",  "CLAUDE.md",
    "GEMINI.md", ".trae",        ".cursor"};

constexpr auto kCacheFor = std::chrono::seconds(60);
constexpr uint32_t kCap = 99;

struct CacheSlot {
  std::chrono::steady_clock::time_point at;
  uint32_t count = 0;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

// One per process: keyed by folder, each count kept 60 s.
std::unordered_map<std::string, CacheSlot>& cache() {
  static std::unordered_map<std::string, CacheSlot> map;
  return map;
}

// Real subfolders only: links to folders are left out, as the scan must not wander.
bool is_plain_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  // A failed status query gives a type other than directory, so such an entry is left out.
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

bool has_marked_subfolder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    if (is_plain_dir(entry) && has_project_marker(entry.path())) return true;
  }
  return false;
}

}  // namespace

bool has_project_marker(const fs::path& dir) {
  for (const char* marker : kMarkers) {
    std::error_code ec;
    if (fs::exists(dir / marker, ec)) return true;
  }
  return false;
}

uint32_t count_child_projects(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / ".git", ec)) return 0;
  std::vector<fs::path> subdirs;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (const fs::directory_entry& entry : it) {
    if (is_plain_dir(entry)) subdirs.push_back(entry.path());
  }
  uint32_t direct = 0;
  uint32_t side = 0;
  for (const fs::path& sub : subdirs) {
    const std::string name = common::to_lower(common::lossy_utf8(sub.filename().string()));
    if (name.starts_with(".") || name == "node_modules" || name == "target" || name == "dist")
      continue;
    // These count as side evidence by name alone, with no look for markers.
    if (name.starts_with("temp_") || name.starts_with("backup")) {
      ++side;
      continue;
    }
    if (has_project_marker(sub)) {
      ++direct;
      continue;
    }
    if (has_marked_subfolder(sub)) ++side;
    // Enough evidence; a huge folder of folders need not be read to the end.
    if (direct + side > 19) break;
  }
  // The larger tally, not the sum: 2 direct and 2 side give 2, below the 3 that is_container
  // needs. The early break cannot change that verdict, since 20 in total leave at least 10 in one
  // tally.
  uint32_t m = std::max(direct, side);
  // Without evidence the subfolders count by number alone, skipped names included: 11 give 0, 12
  // give 12, 150 give 99.
  if (m == 0 && subdirs.size() >= 12)
    m = static_cast<uint32_t>(std::min<size_t>(subdirs.size(), kCap));
  return std::min(m, kCap);
}

uint32_t cached_child_project_count(const fs::path& dir) {
  // Names that differ by case are different folders on this file system.
  const std::string key = dir.lexically_normal().string();
  const auto now = common::clock().steady_now();
  {
    std::lock_guard lock(cache_mutex());
    auto it = cache().find(key);
    if (it != cache().end() && now - it->second.at < kCacheFor) return it->second.count;
  }
  // Scanned without the lock, so a slow disk does not hold up other lookups. Two callers that miss
  // together both scan, and the later store wins.
  const uint32_t count = count_child_projects(dir);
  std::lock_guard lock(cache_mutex());
  cache()[key] = CacheSlot{common::clock().steady_now(), count};
  return count;
}

void clear_child_project_cache() {
  std::lock_guard lock(cache_mutex());
  cache().clear();
}

bool is_container(const Project& project) {
  // The flag is tested first, so a project that allows containers costs no scan.
  return !project.allow_container && cached_child_project_count(fs::path(project.path)) >= 3;
}

Status ensure_not_container(const Project& project) {
  if (is_container(project)) {
    return make_error(
        "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  }
  return {};
}

}  // namespace palimar::store
