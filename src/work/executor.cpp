#include "work/executor.h"

#include <algorithm>

#include "agents/agent_tables.h"
#include "agents/catalog_match.h"
#include "agents/executable_lookup.h"
#include "agents/process_probe.h"
#include "agents/sessions_list.h"
#include "common/ascii_case.h"
#include "common/text.h"
#include "store/agent_catalog.h"
#include "store/ledger.h"
#include "work/todos.h"

namespace palimar::work {
namespace {

constexpr const char* kPreferred[] = {
    "doubao",    "trae-cn", "trae",        "cursor",     "windsurf", "qoder-cn", "qoder",
    "codebuddy", "codex",   "claude-code", "gemini-cli", "opencode", "aider"};

std::string path_key(std::string_view path) {
  std::string k = common::replace_all(path, "/", "\\");
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return common::to_lower(k);
}

bool ide_like(std::string_view id) {
  const store::AgentCatalogEntry* e = store::find_catalog_agent(id);
  return e && (e->category == "ide" || e->category == "desktop");
}

}  // namespace

ExecutorSources ExecutorSources::machine() {
  ExecutorSources s;
  s.detected = [] { return agents::detect_agents(); };
  s.sessions = [] { return agents::collect_agent_sessions(); };
  s.ledger = [] { return *store::read_ledger(); };
  s.project_hints = [](const std::string& dir) {
    return agents::detect_project_agent_hints(std::filesystem::path(dir));
  };
  s.running_agent_ids = [] {
    std::vector<std::string> ids;
    const auto catalog = agents::store_agent_tables()->catalog();
    for (const auto& e : agents::list_running_processes())
      if (auto i = agents::match_catalog_agent(e.name, catalog))
        agents::push_unique_agent_id(ids, catalog[*i].id);
    return ids;
  };
  s.launchable = [](const agents::DetectedAgent& a) {
    return a.command.has_value() ||
           agents::find_agent_executables(a, agents::store_agent_tables()->catalog()).has_value();
  };
  return s;
}

std::vector<std::string> executor_candidates(const store::Project& project,
                                             const ExecutorSources& sources) {
  std::vector<std::string> ids;
  agents::push_unique_agent_id(ids, project.executor_agent);
  for (const auto& a : project.agents) agents::push_unique_agent_id(ids, a);

  if (const std::string key = path_key(project.path); !key.empty()) {
    const agents::AgentSession* newest = nullptr;
    const auto sessions = sources.sessions();
    for (const auto& s : sessions) {
      const std::string cwd = path_key(s.cwd);
      if (cwd != key && !common::starts_with(cwd, key + "\\")) continue;
      if (!newest || s.updated_at >= newest->updated_at) newest = &s;
    }
    if (newest) agents::push_unique_agent_id(ids, newest->agent_id);
  }

  {
    const auto ledger = sources.ledger();
    const store::LedgerEntry* newest = nullptr;
    for (const auto& e : ledger) {
      if (e.project != project.name || (e.kind != "agent_record" && e.kind != "commit_result"))
        continue;
      if (!newest || e.timestamp >= newest->timestamp) newest = &e;
    }
    if (newest && !common::is_blank(newest->agent) && newest->agent != "Palimar" &&
        newest->agent != "通用契约") {
      for (const auto& c : store::agent_catalog())
        if (common::equals_ascii_ci(c.name, newest->agent) ||
            common::equals_ascii_ci(c.id, newest->agent)) {
          agents::push_unique_agent_id(ids, c.id);
          break;
        }
    }
  }

  const std::string lower = common::to_lower(project.path);
  if (lower.find("\\doubao\\chats\\") != std::string::npos ||
      lower.find("/doubao/chats/") != std::string::npos)
    agents::push_unique_agent_id(ids, "doubao");
  for (const auto& id : sources.project_hints(project.path)) agents::push_unique_agent_id(ids, id);
  std::vector<std::string> running = sources.running_agent_ids();
  std::stable_partition(running.begin(), running.end(),
                        [](const std::string& id) { return ide_like(id); });
  for (const auto& id : running) agents::push_unique_agent_id(ids, id);
  for (const char* id : kPreferred) agents::push_unique_agent_id(ids, id);
  return ids;
}

std::optional<agents::DetectedAgent> resolve_todo_executor(
    const store::Project& project, const std::optional<std::string>& requested, bool prefer_cli,
    const ExecutorSources& sources) {
  const auto detected = sources.detected();
  std::vector<std::string> tries;
  if (requested) agents::push_unique_agent_id(tries, *requested);
  if (tries.empty()) {
    std::vector<std::string> rest = executor_candidates(project, sources);
    const std::string first(common::trim(project.executor_agent));
    if (!first.empty()) {
      rest.erase(std::remove(rest.begin(), rest.end(), first), rest.end());
      tries.push_back(first);
    }
    if (prefer_cli && !detected.empty()) {
      std::stable_partition(rest.begin(), rest.end(), [&](const std::string& id) {
        return std::any_of(detected.begin(), detected.end(), [&](const agents::DetectedAgent& a) {
          return a.id == id && a.installed && a.command.has_value();
        });
      });
    }
    tries.insert(tries.end(), rest.begin(), rest.end());
  }
  for (const std::string& id : tries) {
    auto it = std::find_if(detected.begin(), detected.end(), [&](const agents::DetectedAgent& a) {
      return a.id == id && a.installed;
    });
    if (it != detected.end() && sources.launchable(*it)) return *it;
  }
  return std::nullopt;
}

Result<std::string> describe_todo_executor(const std::string& todo_id,
                                           const ExecutorSources& sources) {
  const auto todos = derive_todos();
  auto todo =
      std::find_if(todos.begin(), todos.end(), [&](const Todo& t) { return t.id == todo_id; });
  if (todo == todos.end()) return make_error("待办不存在");
  const auto projects = store::load_projects();
  auto project = std::find_if(projects.begin(), projects.end(),
                              [&](const store::Project& p) { return p.name == todo->project; });
  if (project == projects.end()) return make_error("待办对应的项目未登记");
  auto executor = resolve_todo_executor(*project, std::nullopt, false, sources);
  if (!executor) return std::string("未检测到可启动的项目 Agent");
  return executor->name + "（" + (executor->command ? "CLI" : "IDE") + "）";
}

}  // namespace palimar::work
