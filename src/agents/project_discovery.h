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

// True when the path is a system, temporary, tool or build-output folder: it holds a
// fragment of the Windows spellings (in any letter case), lies at or below a system tree
// (/dev, /run, /proc, /sys, /usr, /tmp, /var/tmp, /snap) outside the home folder, in a tool
// folder of the home folder (~/.cache, ~/.config, ~/.local/share, ...), or in a
// node_modules or target/debug or target/release folder anywhere.
bool is_excluded_path(std::string_view path, std::string_view home);

std::vector<ProjectCandidate> scan_project_candidates(const std::vector<AgentSession>& sessions,
                                                      const std::vector<store::Project>& projects,
                                                      const std::filesystem::path& home);
// Over the session list, the registered projects and the profile folder.
std::vector<ProjectCandidate> scan_project_candidates();

OrderedJson project_candidates_json(const std::vector<ProjectCandidate>& list);

}  // namespace palimar::agents
