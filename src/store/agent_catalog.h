#pragma once
// The built-in catalogue of the coding agents the system knows, and the names shown
// for agent ids. The catalogue is constant; detection adds names of desktop agents it
// discovers outside it.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Catalogue name first, then the names detection discovered, else the id itself.
std::string agent_display_name(std::string_view id);

// Detection replaces the map of discovered desktop agents ("found-<slug>" to name) at
// each run. Safe from any thread.
void replace_discovered_agent_names(std::unordered_map<std::string, std::string> names);

}  // namespace palimar::store
