#pragma once
// The built-in catalogue of the coding agents the system knows, and the names shown
// for agent ids. The catalogue is constant; the names of desktop agents discovered
// outside it belong to detection (agents::agent_display_name).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::store {

struct AgentCatalogEntry {
  std::string id;
  std::string name;
  std::string vendor;
  std::string region;    // "global" or "cn"
  std::string category;  // "cli", "ide", "extension", "desktop" or "cloud"
  std::string description;
  // "~/" or placeholder patterns with "/" separators; expanded by detection.
  std::vector<std::string> detect_paths;
  std::vector<std::string> commands;
  // Relative to a project's directory.
  std::string instruction_file;
  bool supports_hooks = false;
};

// The 70 entries in their fixed order; ids are unique.
std::span<const AgentCatalogEntry> agent_catalog();
// The entry with exactly this id, or null.
const AgentCatalogEntry* find_catalog_agent(std::string_view id);

// The catalogue name, else the id itself.
std::string agent_display_name(std::string_view id);

}  // namespace palimar::store
