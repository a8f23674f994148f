#include "store/agent_catalog.h"

#include <mutex>

namespace palimar::store {

const std::vector<AgentCatalogEntry>& agent_catalog_rows();

namespace {

std::mutex& discovered_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, std::string>& discovered_names() {
  static std::unordered_map<std::string, std::string> names;
  return names;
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
  {
    std::lock_guard lock(discovered_mutex());
    auto it = discovered_names().find(std::string(id));
    if (it != discovered_names().end()) return it->second;
  }
  return std::string(id);
}

void replace_discovered_agent_names(std::unordered_map<std::string, std::string> names) {
  std::lock_guard lock(discovered_mutex());
  discovered_names() = std::move(names);
}

}  // namespace palimar::store
