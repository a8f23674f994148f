#pragma once
// The global persona block at the top of each agent's user-level instruction file
// (for example ~/.claude/CLAUDE.md): the agent's pool personas, pinned memory and assigned
// skills, replaced when they change and removed when nothing is assigned.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "inject/host.h"
#include "inject/persona_pools.h"

namespace palimar::inject {

inline constexpr std::string_view kGlobalPersonaStart = "<!-- palimar:global-persona v1 -->";
inline constexpr std::string_view kGlobalPersonaEnd = "<!-- /palimar:global-persona -->";

// Files written or deleted. Files that are not UTF-8 text are left alone.
size_t inject_global_persona(const InjectHost& host, const std::vector<std::string>& agent_ids);
// The new text, or none when it equals the existing one or the file's markers do not
// pair up (an end before the start, a start without an end): such a file stays as it is.
std::optional<std::string> merge_global_persona_block(std::string_view existing,
                                                      std::string_view block);
// Backs the file up (when it held text) with a meta record, then writes or deletes it
// (a link stays a link). A failed backup is answered and nothing is written.
Status backup_global_file(const std::filesystem::path& path, std::string_view agent_id,
                          std::string_view old_text, std::string_view new_text);

// The agent's context file agents/<sanitized id>.md.
std::filesystem::path agent_context_file_path(std::string_view agent_id);

// The persona (when not blank) under its lead line, the skills (when not blank) and the
// pointer to the agent's context file: the body the global block and the rule files share.
std::string persona_and_skills_text(std::string_view agent_id, const std::string& persona,
                                    const std::string& skills);
// The persona sections of the pools joined by empty lines (identity line, documents and,
// when asked, the memory section), cut to the budget and redacted.
std::string build_persona_text(const std::vector<PoolDocuments>& pools, bool with_memory,
                               size_t budget);

}  // namespace palimar::inject
