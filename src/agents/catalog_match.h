#pragma once
// Which catalogue entry a name found on the machine ("Trae CN", "GitHub Copilot",
// "kimi-desktop") stands for. Every entry is scored against the name by its normalized
// name and commands (never its id); the best score wins, the earlier entry on a tie.

#include <optional>
#include <string_view>
#include <vector>

#include "agents/agent_tables.h"

namespace palimar::agents {

// False for the 23 words that do not identify an agent on their own ("cli", "code", ...).
bool is_distinctive_word(std::string_view normalized_word);

// The score of one entry for the normalized name `q`; 0 when it does not match.
size_t catalog_match_score(const CatalogAgent& entry, std::string_view q);

// The index in `catalog` of the best-matching entry, or none. Pure.
std::optional<size_t> match_catalog_agent(std::string_view name,
                                          const std::vector<CatalogAgent>& catalog);

}  // namespace palimar::agents
