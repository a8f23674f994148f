#include "inject/host.h"

#include <mutex>

#include "agents/agent_tables.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

std::mutex g_host_mutex;

InjectHost& host_slot() {
  static InjectHost host = default_inject_host();
  return host;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& builtin_instruction_files() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"claude-code", "CLAUDE.md"},
      {"codex", "AGENTS.md"},
      {"gemini-cli", "GEMINI.md"},
      {"cursor", ".cursor/rules/ostrand.mdc"},
      {"windsurf", ".windsurf/rules/ostrand.md"},
      {"cline", ".clinerules/ostrand.md"},
      {"roo-code", ".roo/rules/ostrand.md"},
      {"kilo-code", ".kilocode/rules/ostrand.md"},
      {"continue", ".continue/rules/ostrand.md"},
      {"copilot-cli", ".github/copilot-instructions.md"},
      {"aider", "CONVENTIONS.md"},
      {"opencode", "AGENTS.md"},
      {"goose", ".goosehints"},
      {"amp", "AGENTS.md"},
      {"kiro", ".kiro/steering/ostrand.md"},
      {"junie", ".junie/guidelines.md"},
      {"warp", "WARP.md"},
      {"zed", ".rules"},
      {"augment", ".augment-guidelines"},
      {"amazon-q", "AGENTS.md"},
      {"factory-droid", "AGENTS.md"},
      {"openhands", ".openhands/microagents/ostrand.md"},
      {"crush", "CRUSH.md"},
      {"antigravity", "AGENTS.md"},
      {"devin", "AGENTS.md"},
      {"mistral-vibe", "AGENTS.md"},
      {"trae", ".trae/rules/ostrand.md"},
      {"trae-cn", ".trae/rules/ostrand.md"},
      {"qoder", ".qoder/rules/ostrand.md"},
      {"qoder-cn", ".qoder/rules/ostrand.md"},
      {"qwen-code", "QWEN.md"},
      {"tongyi-lingma", ".lingma/rules/ostrand.md"},
      {"codebuddy", "CODEBUDDY.md"},
      {"iflow", "IFLOW.md"},
      {"workbuddy", "AGENTS.md"},
      {"workbuddy-ai", "AGENTS.md"},
      {"doubao", "AGENTS.md"},
      {"marscode", "AGENTS.md"},
      {"comate", "AGENTS.md"},
      {"kimi-cli", "AGENTS.md"},
      {"minimax-code", "AGENTS.md"},
      {"mimo-code", "AGENTS.md"},
      {"zcode", "AGENTS.md"},
      {"codegeex", "AGENTS.md"},
      {"deepseek-cli", "AGENTS.md"},
      {"cindy", "AGENTS.md"},
      {"iflycode", "AGENTS.md"},
      {"deveco-code", "AGENTS.md"},
      {"grok-build", "AGENTS.md"},
      {"pi", "AGENTS.md"},
      {"hermes-agent", "AGENTS.md"},
      {"muse-code", "AGENTS.md"},
      {"command-code", "AGENTS.md"},
      {"omp", "AGENTS.md"},
      {"omo", "AGENTS.md"},
      {"craft", "AGENTS.md"},
      {"morph", "AGENTS.md"},
      {"snow", "AGENTS.md"},
      {"qwenpaw", "AGENTS.md"},
      {"alma", "AGENTS.md"},
      {"shelley", "AGENTS.md"},
      {"paimon", "AGENTS.md"},
      {"miniq", "AGENTS.md"},
      {"empryo", "AGENTS.md"},
      {"nanobot", "AGENTS.md"},
      {"bub", "AGENTS.md"},
      {"oi", "AGENTS.md"},
      {"kigi", "AGENTS.md"},
      {"atomcode", "AGENTS.md"},
      {"openhanako", "AGENTS.md"},
  };
  return table;
}

InjectHost default_inject_host() {
  InjectHost h;
  // The catalogue of the agent tables once the application has installed them; before
  // that, the instruction files alone with the ids as names.
  h.catalog = [] {
    std::vector<CatalogAgent> out;
    for (const auto& a : agents::agent_tables()->catalog())
      out.push_back({a.id, a.name, a.instruction_file});
    if (!out.empty()) return out;
    for (const auto& [id, file] : builtin_instruction_files()) out.push_back({id, id, file});
    return out;
  };
  h.list_profiles = [] { return std::vector<AgentProfileInfo>{}; };
  h.display_name = [](std::string_view id) {
    for (const auto& a : catalog_agents())
      if (a.id == id) return a.name;
    for (const auto& p : list_agent_profiles())
      if (p.id == id) return p.name;
    return std::string(id);
  };
  h.load_projects = [] { return std::vector<InjectProject>{}; };
  h.update_project_agents = [](std::string_view,
                               const std::function<void(std::vector<std::string>&)>&) -> Status {
    return make_error("项目不存在");
  };
  h.child_project_count = [](std::string_view) -> size_t { return 0; };
  h.manage_allowed = [] { return true; };
  h.uninstall_git_guard = [](const InjectProject&) {};
  return h;
}

void set_inject_host(InjectHost host) {
  InjectHost base = default_inject_host();
  if (host.catalog) base.catalog = std::move(host.catalog);
  if (host.list_profiles) base.list_profiles = std::move(host.list_profiles);
  if (host.display_name) base.display_name = std::move(host.display_name);
  if (host.load_projects) base.load_projects = std::move(host.load_projects);
  if (host.update_project_agents)
    base.update_project_agents = std::move(host.update_project_agents);
  if (host.child_project_count) base.child_project_count = std::move(host.child_project_count);
  if (host.manage_allowed) base.manage_allowed = std::move(host.manage_allowed);
  if (host.uninstall_git_guard) base.uninstall_git_guard = std::move(host.uninstall_git_guard);
  std::lock_guard lock(g_host_mutex);
  host_slot() = std::move(base);
}

InjectHost inject_host() {
  std::lock_guard lock(g_host_mutex);
  return host_slot();
}

std::vector<CatalogAgent> catalog_agents() { return inject_host().catalog(); }

std::optional<CatalogAgent> find_catalog_agent(std::string_view id) {
  for (auto& a : catalog_agents())
    if (a.id == id) return a;
  return std::nullopt;
}

std::vector<AgentProfileInfo> list_agent_profiles() { return inject_host().list_profiles(); }

std::optional<AgentProfileInfo> find_user_agent_profile(std::string_view id) {
  for (auto& p : list_agent_profiles())
    if (p.id == id) return p;
  return std::nullopt;
}

std::string agent_display_name(std::string_view id) { return inject_host().display_name(id); }

std::vector<InjectProject> load_projects() { return inject_host().load_projects(); }

std::optional<InjectProject> find_project(std::string_view id) {
  for (auto& p : load_projects())
    if (p.id == id) return p;
  return std::nullopt;
}

bool is_container_project(const InjectProject& project) {
  if (project.allow_container) return false;
  return inject_host().child_project_count(project.path) >= 3;
}

fs::path agents_dir_path() { return store::data_dir() / "agents"; }
fs::path personas_dir_path() { return store::data_dir() / "personas"; }
fs::path skills_dir_path() { return store::data_dir() / "skills"; }

}  // namespace palimar::inject
