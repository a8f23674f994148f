#pragma once
// The built-in catalogue of the coding agents the system knows, and the names shown
// for agent ids. The catalogue is constant; detection adds names of desktop agents it
// discovers outside it.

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

// Catalogue name first, then the names detection discovered, else the id itself.
std::string agent_display_name(std::string_view id);

// Names of the desktop agents that detection discovers outside the catalogue
// ("found-<slug>"). Detection keeps that map under its own lock and installs its lookup
// here once; until then only catalogue names are known. Safe from any thread.
using DiscoveredNameLookup = std::function<std::optional<std::string>(std::string_view id)>;
void set_discovered_agent_name_lookup(DiscoveredNameLookup lookup);

}  // namespace palimar::store
