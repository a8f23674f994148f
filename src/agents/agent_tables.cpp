#include "agents/agent_tables.h"

#include <mutex>

#include "store/paths.h"

namespace palimar::agents {

namespace {

class EmptyTables final : public AgentTables {
 public:
  std::vector<CatalogAgent> catalog() const override { return {}; }
  std::vector<UserAgentProfile> user_profiles() const override { return {}; }
  std::filesystem::path profiles_path() const override { return store::agent_profiles_path(); }
};

std::mutex g_mutex;
std::shared_ptr<const AgentTables> g_tables;

}  // namespace

std::shared_ptr<const AgentTables> agent_tables() {
  std::lock_guard lock(g_mutex);
  if (!g_tables) g_tables = std::make_shared<EmptyTables>();
  return g_tables;
}

void set_agent_tables(std::shared_ptr<const AgentTables> tables) {
  std::lock_guard lock(g_mutex);
  g_tables = std::move(tables);
}

}  // namespace palimar::agents
