#pragma once
// Where the system may write standing instructions for each agent outside a project.
// Sixteen profiles are built in; agent-profiles.json (maintained by the user, read at
// every use) replaces built-in ones by id and adds new ones.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace palimar::store {

struct AgentProfile {
  std::string id;
  std::string name;
  std::vector<std::string> detect_paths;
  std::vector<std::string> global_instructions;
  // Folders relative to a project's directory.
  std::vector<std::string> project_rules;
  std::vector<std::string> skills_dirs;
  std::string rule_format = "md";
  std::string notes;
  bool operator==(const AgentProfile&) const = default;
};

AgentProfile make_agent_profile(std::string id, std::string name,
                                std::vector<std::string> detect_paths,
                                std::vector<std::string> global_instructions,
                                std::vector<std::string> project_rules,
                                std::vector<std::string> skills_dirs, std::string rule_format,
                                std::string notes);

// The 16 built-in profiles in their fixed order.
const std::vector<AgentProfile>& builtin_agent_profiles();

// The file's reader: a JSON array of profile objects with snake_case keys, id and name
// required, unknown keys ignored; any bad object refuses the whole text. Profiles whose
// id would leave a folder when used in a file name ("/", "\" or "..") are dropped, and
// so are empty entries of project_rules (they would name the project folder itself).
Result<std::vector<AgentProfile>> agent_profiles_from_json(std::string_view text);

// agent-profiles.json in file order; empty when missing, unreadable or malformed.
std::vector<AgentProfile> load_agent_profiles();
// The built-ins with the file's profiles merged in: a blank id is ignored, an equal id
// (exact) replaces the earlier profile in place, a new id is appended.
std::vector<AgentProfile> list_agent_profiles();

}  // namespace palimar::store
