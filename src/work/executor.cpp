#include "work/executor.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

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

std::vector<agents::DetectedAgent> MachineExecutors::detected() const {
  return agents::detect_agents();
}

std::vector<agents::AgentSession> MachineExecutors::sessions() const {
  return agents::collect_agent_sessions();
}

store::LedgerList MachineExecutors::ledger() const { return store::read_ledger(); }

std::vector<std::string> MachineExecutors::project_hints(const std::string& dir) const {
  return agents::detect_project_agent_hints(std::filesystem::path(dir));
}

std::vector<std::string> MachineExecutors::running_agent_ids() const {
  std::vector<std::string> ids;
  const auto catalog = agents::store_agent_tables()->catalog();
  for (const auto& e : agents::list_running_processes())
    if (auto i = agents::match_catalog_agent(e.name, catalog))
      agents::push_unique_agent_id(ids, catalog[*i].id);
  return ids;
}

bool MachineExecutors::launchable(const agents::DetectedAgent& a) const {
  return a.command.has_value() ||
         agents::find_agent_executables(a, agents::store_agent_tables()->catalog()).has_value();
}

namespace {

// What one choice reads, each source read once.
struct ExecutorInputs {
  const std::vector<agents::DetectedAgent>& detected;
  const std::vector<agents::AgentSession>& sessions;
  const std::vector<store::LedgerEntry>& ledger;
  const std::vector<std::string>& running;
  const ExecutorSources& sources;
  // When given, each agent's program is searched for once, however many projects ask.
  std::map<std::string, bool>* launchable_seen = nullptr;
  // When several projects choose at once: each project's newest work entry, found in one
  // pass over the ledger instead of one pass per project.
  const std::unordered_map<std::string_view, const store::LedgerEntry*>* newest_work = nullptr;

  bool launchable(const agents::DetectedAgent& a) const {
    if (!launchable_seen) return sources.launchable(a);
    auto [it, fresh] = launchable_seen->emplace(a.id, false);
    if (fresh) it->second = sources.launchable(a);
    return it->second;
  }
};

bool is_work_record(const store::LedgerEntry& e) {
  return e.kind == "agent_record" || e.kind == "commit_result";
}

// Ties go to the later entry.
void keep_newest(const store::LedgerEntry*& newest, const store::LedgerEntry& e) {
  if (!newest || e.timestamp >= newest->timestamp) newest = &e;
}

std::unordered_map<std::string_view, const store::LedgerEntry*> newest_work_by_project(
    const std::vector<store::LedgerEntry>& ledger) {
  std::unordered_map<std::string_view, const store::LedgerEntry*> out;
  for (const store::LedgerEntry& e : ledger)
    if (is_work_record(e)) keep_newest(out[e.project], e);
  return out;
}

std::vector<std::string> candidates_from(const store::Project& project, const ExecutorInputs& in) {
  std::vector<std::string> ids;
  agents::push_unique_agent_id(ids, project.executor_agent);
  for (const auto& a : project.agents) agents::push_unique_agent_id(ids, a);

  if (const std::string key = path_key(project.path); !key.empty()) {
    const agents::AgentSession* newest = nullptr;
    for (const auto& s : in.sessions) {
      const std::string cwd = path_key(s.cwd);
      if (cwd != key && !common::starts_with(cwd, key + "\\")) continue;
      if (!newest || s.updated_at >= newest->updated_at) newest = &s;
    }
    if (newest) agents::push_unique_agent_id(ids, newest->agent_id);
  }

  {
    const store::LedgerEntry* newest = nullptr;
    if (in.newest_work) {
      if (auto it = in.newest_work->find(project.name); it != in.newest_work->end())
        newest = it->second;
    } else {
      for (const auto& e : in.ledger)
        if (e.project == project.name && is_work_record(e)) keep_newest(newest, e);
    }
    if (newest) agents::push_unique_agent_id(ids, recorded_agent_id(newest->agent));
  }

  const std::string lower = common::to_lower(project.path);
  if (lower.find("\\doubao\\chats\\") != std::string::npos ||
      lower.find("/doubao/chats/") != std::string::npos)
    agents::push_unique_agent_id(ids, "doubao");
  for (const auto& id : in.sources.project_hints(project.path))
    agents::push_unique_agent_id(ids, id);
  std::vector<std::string> running = in.running;
  std::stable_partition(running.begin(), running.end(),
                        [](const std::string& id) { return ide_like(id); });
  for (const auto& id : running) agents::push_unique_agent_id(ids, id);
  for (const char* id : kPreferred) agents::push_unique_agent_id(ids, id);
  return ids;
}

std::optional<agents::DetectedAgent> resolve_from(const store::Project& project,
                                                  const std::optional<std::string>& requested,
                                                  bool prefer_cli, const ExecutorInputs& in) {
  const auto& detected = in.detected;
  std::vector<std::string> tries;
  if (requested) agents::push_unique_agent_id(tries, *requested);
  if (tries.empty()) {
    std::vector<std::string> rest = candidates_from(project, in);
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
    if (it != detected.end() && in.launchable(*it)) return *it;
  }
  return std::nullopt;
}

}  // namespace

std::string recorded_agent_id(std::string_view recorded) {
  // The program's own name and the universal contract's label are no agents, nor is a
  // placeholder a result file left ("Agent"): only a catalogue agent counts.
  if (common::is_blank(recorded) || recorded == "Palimar" || recorded == "通用契约") return "";
  for (const auto& c : store::agent_catalog())
    if (common::equals_ascii_ci(c.name, recorded) || common::equals_ascii_ci(c.id, recorded))
      return c.id;
  return "";
}

std::vector<std::string> executor_candidates(const store::Project& project,
                                             const ExecutorSources& sources) {
  const std::vector<agents::DetectedAgent> unused;
  const auto sessions = sources.sessions();
  const auto ledger = sources.ledger();
  const auto running = sources.running_agent_ids();
  return candidates_from(project, {unused, sessions, *ledger, running, sources});
}

std::optional<agents::DetectedAgent> resolve_todo_executor(
    const store::Project& project, const std::optional<std::string>& requested, bool prefer_cli,
    const ExecutorSources& sources) {
  const auto detected = sources.detected();
  // The other sources are only read when no agent was asked for.
  if (requested) {
    const std::vector<agents::AgentSession> none_s;
    const std::vector<store::LedgerEntry> none_l;
    const std::vector<std::string> none_r;
    return resolve_from(project, requested, prefer_cli,
                        {detected, none_s, none_l, none_r, sources});
  }
  const auto sessions = sources.sessions();
  const auto ledger = sources.ledger();
  const auto running = sources.running_agent_ids();
  return resolve_from(project, requested, prefer_cli,
                      {detected, sessions, *ledger, running, sources});
}

std::vector<std::optional<agents::DetectedAgent>> resolve_project_executors(
    const std::vector<store::Project>& projects, const std::vector<agents::AgentSession>& sessions,
    const std::vector<agents::DetectedAgent>& detected, const store::LedgerList& ledger,
    const ExecutorSources& sources) {
  const std::vector<std::string> running = sources.running_agent_ids();
  // A program search per agent, not per agent and project.
  std::map<std::string, bool> launchable_seen;
  static const std::vector<store::LedgerEntry> kNoEntries;
  const std::vector<store::LedgerEntry>& entries = ledger ? *ledger : kNoEntries;
  const auto newest_work = newest_work_by_project(entries);
  const ExecutorInputs in{detected, sessions, entries, running, sources, &launchable_seen,
                          &newest_work};
  std::vector<std::optional<agents::DetectedAgent>> out;
  out.reserve(projects.size());
  for (const store::Project& p : projects) out.push_back(resolve_from(p, std::nullopt, false, in));
  return out;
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
