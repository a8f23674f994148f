#pragma once
// The traces AI agents leave outside the places the catalogue names: menu and desktop
// entries, application-data and install folders, dot-folders of the home folder,
// installed applications, known desktop-client data folders and running processes. The
// scan is slow next to its callers' rhythm, so its result is kept for 600 seconds.

#include <filesystem>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"
#include "agents/detection_roots.h"
#include "agents/path_index.h"

namespace palimar::agents {

inline constexpr std::chrono::seconds kEvidenceScanPeriod{600};

// The records of the last scan while younger than 600 seconds, else of a fresh scan (a
// caller that arrives during a scan waits for it). Duplicates (same lower-cased name and
// same evidence) are removed, the first kept. Never fails.
std::vector<AgentEvidence> scan_agent_evidence();
// The same list under the name other parts of the system use.
inline std::vector<AgentEvidence> collect_install_evidence() { return scan_agent_evidence(); }

// One uncached scan over `roots`.
std::vector<AgentEvidence> scan_agent_evidence_uncached(const DetectionRoots& roots);

// Empties the scan cache (agent detection's invalidate calls it).
void invalidate_evidence_scan();

// One record of `kind` per sub-folder of `folder` whose name names an agent and is not an
// auxiliary program. With `include_programs`, executable regular files count as well (for
// folders of programs such as ~/.local/bin).
void scan_agent_directories(const std::filesystem::path& folder, std::string_view kind,
                            std::vector<AgentEvidence>& out, bool include_programs = false);

// Keeps the first of several records with the same lower-cased name and evidence.
std::vector<AgentEvidence> remove_duplicate_evidence(std::vector<AgentEvidence> records);

}  // namespace palimar::agents
