#pragma once
// Folders the user may want to register, taken from where the agents have been working:
// every session's working folder that is not a system, temporary, tool, container or
// throw-away folder. Discovery only proposes; it changes nothing.

#include <filesystem>
#include <string>
#include <vector>

#include "agents/sessions_record.h"
#include "common/json.h"
#include "store/project.h"

namespace palimar::agents {

struct ProjectCandidate {
  std::string path;
  std::string name;
  std::string source;
  std::vector<std::string> markers;
  bool is_git = false;
  bool registered = false;
};

inline constexpr size_t kMaxCandidates = 120;

// The marker names present in the folder, in marker-list order.
std::vector<std::string> present_markers(const std::filesystem::path& dir);

// True when the lower-cased path holds a fragment of a system, temporary or tool folder
// (the Windows spellings and their Linux counterparts).
bool is_excluded_path(std::string_view lowered_path);

std::vector<ProjectCandidate> scan_project_candidates(const std::vector<AgentSession>& sessions,
                                                      const std::vector<store::Project>& projects,
                                                      const std::filesystem::path& home);
// Over the session list, the registered projects and the profile folder.
std::vector<ProjectCandidate> scan_project_candidates();

OrderedJson project_candidates_json(const std::vector<ProjectCandidate>& list);

}  // namespace palimar::agents
