#include "store/agent_catalog.h"

namespace palimar::store {

const std::vector<AgentCatalogEntry>& agent_catalog_rows();

std::span<const AgentCatalogEntry> agent_catalog() { return agent_catalog_rows(); }

const AgentCatalogEntry* find_catalog_agent(std::string_view id) {
  for (const AgentCatalogEntry& e : agent_catalog_rows()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::string agent_display_name(std::string_view id) {
  if (const AgentCatalogEntry* e = find_catalog_agent(id)) return e->name;
  return std::string(id);
}

}  // namespace palimar::store
