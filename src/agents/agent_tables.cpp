/*
 * Adapts the store's catalogue and profile functions to the AgentTables view. The adapter holds no
 * data, so one shared instance serves callers while each method asks the store again.
 */
#include "agents/agent_tables.h"

#include "store/agent_profiles.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

class StoreAgentTables final : public AgentTables {
 public:
  std::vector<CatalogAgent> catalog() const override {
    const auto catalog = store::agent_catalog();
    return std::vector<CatalogAgent>(catalog.begin(), catalog.end());
  }
  std::vector<UserAgentProfile> user_profiles() const override {
    std::vector<UserAgentProfile> out;
    for (const auto& p : store::load_agent_profiles()) {
      // The fields are filled by position, so their order must follow UserAgentProfile; swapping
      // two of the string lists would still compile.
      out.push_back({p.id, p.name, p.detect_paths, p.global_instructions, p.project_rules,
                     p.skills_dirs, p.notes});
    }
    return out;
  }
  std::filesystem::path profiles_path() const override { return store::agent_profiles_path(); }
};

}  // namespace

std::shared_ptr<const AgentTables> store_agent_tables() {
  static const auto tables = std::make_shared<const StoreAgentTables>();
  return tables;
}

}  // namespace palimar::agents
