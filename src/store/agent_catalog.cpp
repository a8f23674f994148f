#include "store/agent_catalog.h"

#include <mutex>

namespace palimar::store {

const std::vector<AgentCatalogEntry>& agent_catalog_rows();

namespace {

std::mutex& discovered_mutex() {
  static std::mutex m;
  return m;
}

DiscoveredNameLookup& discovered_lookup() {
  static DiscoveredNameLookup lookup;
  return lookup;
}

}  // namespace

std::span<const AgentCatalogEntry> agent_catalog() { return agent_catalog_rows(); }

const AgentCatalogEntry* find_catalog_agent(std::string_view id) {
  for (const AgentCatalogEntry& e : agent_catalog_rows()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::string agent_display_name(std::string_view id) {
  if (const AgentCatalogEntry* e = find_catalog_agent(id)) return e->name;
  DiscoveredNameLookup lookup;
  {
    std::lock_guard lock(discovered_mutex());
    lookup = discovered_lookup();
  }
  if (lookup) {
    if (std::optional<std::string> name = lookup(id)) return std::move(*name);
  }
  return std::string(id);
}

void set_discovered_agent_name_lookup(DiscoveredNameLookup lookup) {
  std::lock_guard lock(discovered_mutex());
  discovered_lookup() = std::move(lookup);
}

}  // namespace palimar::store
