#pragma once
// Mirrors the skills assigned to an agent into the agent's native skills folders as
// "palimar-<skill>" folders holding a rewritten SKILL.md and the marker ".palimar-managed"
// (the agent's id). Only folders whose marker names the agent being synced are removed;
// everything else in those folders belongs to the user or to another agent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inject/host.h"
#include "inject/skill_library.h"

namespace palimar::inject {

// SKILL.md files written (created or changed).
size_t sync_managed_skill_folders(const InjectHost& host,
                                  const std::vector<std::string>& agent_ids);
std::optional<std::string> front_matter_description(std::string_view block);
// The managed copy's SKILL.md text for a library skill.
std::string managed_skill_text(const SkillView& skill);

}  // namespace palimar::inject
