#include "app/service_links.h"

#include "agents/agent_detection.h"
#include "agents/agent_tables.h"
#include "agents/sessions_list.h"
#include "store/agent_catalog.h"
#include "store/agent_profiles.h"
#include "store/paths.h"

namespace palimar::app {
namespace {

class StoreAgentTables final : public agents::AgentTables {
 public:
  std::vector<agents::CatalogAgent> catalog() const override {
    std::vector<agents::CatalogAgent> out;
    for (const auto& e : store::agent_catalog()) {
      out.push_back({e.id, e.name, e.vendor, e.region, e.category, e.description, e.detect_paths, e.commands,
                     e.instruction_file, e.supports_hooks});
    }
    return out;
  }
  std::vector<agents::UserAgentProfile> user_profiles() const override {
    std::vector<agents::UserAgentProfile> out;
    for (const auto& p : store::load_agent_profiles()) {
      out.push_back({p.id, p.name, p.detect_paths, p.global_instructions, p.project_rules, p.skills_dirs, p.notes});
    }
    return out;
  }
  std::filesystem::path profiles_path() const override { return store::agent_profiles_path(); }
};

}  // namespace

void install_service_links() {
  agents::set_agent_tables(std::make_shared<StoreAgentTables>());
  store::set_discovered_agent_name_lookup(agents::discovered_agent_name);
  agents::set_agent_name_resolver([](std::string_view id) { return store::agent_display_name(id); });
}

}  // namespace palimar::app
