#pragma once
// The texts injected into agents' files, built from an agent's persona pools, memory files
// and assigned skills; long texts are cut to a budget counted in characters and marked
// with a note, and every injected text passes the secret redaction.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inject/persona_pools.h"
#include "inject/skill_library.h"

namespace palimar::inject {

std::vector<PoolDocuments> collect_agent_personas(std::string_view agent_id);
std::string render_memory_section(const PoolDocuments& docs);
std::optional<std::string> memory_file_body(const std::filesystem::path& path);
std::string render_assigned_skills(std::string_view agent_id);
// Same, from a library already loaded.
std::string render_assigned_skills(std::string_view agent_id,
                                   const std::vector<SkillView>& library);
std::string truncate_skill_text(std::string_view text, size_t budget);
std::optional<std::string> read_text_truncated(const std::filesystem::path& path);
// Every secret shape of common/redact.h becomes "[REDACTED]".
std::string redact_secrets(std::string_view text);

// The lines of a text split at "\n", each without a trailing "\r"; an empty text and a
// text ending in "\n" end with an empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The skills of the library assigned to the agent, in library order.
std::vector<SkillView> assigned_skills(std::string_view agent_id,
                                       const std::vector<SkillView>& library);

}  // namespace palimar::inject
