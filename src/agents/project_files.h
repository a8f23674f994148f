#pragma once
// Files by name across the registered project folders, for the file-search box and the
// assistant's file tool. The walk is bounded (depth, entries, hits) and never follows a
// link, so a large tree or a link loop cannot hold a search up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "store/project.h"

namespace palimar::agents {

struct ProjectFileHit {
  std::string project_id;
  std::string project_name;
  std::string path;
  std::string relative;
  std::string name;
};

inline constexpr uint64_t kDefaultFileHits = 80;
inline constexpr uint64_t kMaxFileHits = 200;
inline constexpr size_t kFileHitsPerProject = 20;
inline constexpr size_t kMaxWalkEntries = 30000;
inline constexpr int kMaxWalkLevel = 8;

// The caps that keep a search short. The product always walks with the defaults; a
// benchmark lifts them to compare a whole walk with other tools.
struct FileWalkBudget {
  size_t max_hits = kMaxFileHits;
  size_t hits_per_project = kFileHitsPerProject;
  size_t max_entries = kMaxWalkEntries;
};

std::vector<ProjectFileHit> find_project_files(const std::vector<store::Project>& projects,
                                               std::string_view query,
                                               std::optional<uint64_t> limit);
std::vector<ProjectFileHit> find_project_files(const std::vector<store::Project>& projects,
                                               std::string_view query,
                                               std::optional<uint64_t> limit,
                                               const FileWalkBudget& budget);
// Over the registered projects.
std::vector<ProjectFileHit> find_project_files(std::string_view query,
                                               std::optional<uint64_t> limit);

OrderedJson project_file_hits_json(const std::vector<ProjectFileHit>& hits);

}  // namespace palimar::agents
