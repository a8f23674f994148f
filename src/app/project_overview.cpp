#include "app/project_overview.h"

#include <filesystem>
#include <set>

#include "agents/executable_lookup.h"
#include "app/workspace_watcher.h"
#include "common/ascii_case.h"
#include "common/text.h"
#include "store/agent_catalog.h"
#include "store/container.h"
#include "store/paths.h"
#include "work/executor.h"

namespace palimar::app {

namespace fs = std::filesystem;

namespace {

// The later entry wins on equal time texts, hence ">=" walking in ledger order.
const store::LedgerEntry* newest_record(const std::vector<const store::LedgerEntry*>& entries,
                                        bool real_agent) {
  const store::LedgerEntry* best = nullptr;
  for (const store::LedgerEntry* e : entries) {
    if (e->kind != "agent_record") continue;
    if (real_agent && work::recorded_agent_id(e->agent).empty()) continue;
    if (!best || e->timestamp >= best->timestamp) best = e;
  }
  return best;
}

OrderedJson string_list(const std::vector<std::string>& items) {
  OrderedJson list = OrderedJson::array();
  for (const std::string& s : items) list.push_back(s);
  return list;
}

}  // namespace

std::string catalog_agent_id(const std::string& agent) { return work::recorded_agent_id(agent); }

OrderedJson project_overview(const store::Project& project, const OverviewInputs& in,
                             const std::vector<agents::AgentSession>& sessions,
                             const Subsystems& services) {
  OrderedJson row = store::project_to_value(project);

  const store::LedgerEntry* newest = newest_record(in.entries, false);
  const store::LedgerEntry* newest_agent = newest_record(in.entries, true);

  std::string version;
  for (auto it = in.entries.rbegin(); it != in.entries.rend(); ++it) {
    if (!(*it)->version_tag.empty() && (*it)->version_tag != "unversioned") {
      version = (*it)->version_tag;
      break;
    }
  }
  if (version.empty()) version = in.repo.is_git ? in.repo.head : "unversioned";

  OrderedJson injected = OrderedJson::array();
  std::set<std::string> listed;
  for (const ContractFileStatus& s :
       services.project_contract_status(project.agents, project.path, listed)) {
    injected.push_back(OrderedJson{{"agentId", s.agent_id},
                                   {"agentName", s.agent_name},
                                   {"file", s.file},
                                   {"exists", s.exists},
                                   {"injected", s.injected},
                                   {"outdated", s.outdated},
                                   {"unpaired", s.unpaired}});
  }

  const git::GuardState guard_state = services.git_guard_state(project);
  const std::string& guard = guard_state.action;

  const uint32_t children = store::cached_child_project_count(fs::path(project.path));
  std::string container_warning;
  bool container_blocked = false;
  if (children >= 3) {
    if (project.allow_container) {
      container_warning = "已允许容器目录：" + std::to_string(children) + " 个子项目会混合统计";
    } else {
      container_warning =
          "该目录包含 " + std::to_string(children) + " 个独立项目，记账与注入已暂停";
      container_blocked = true;
    }
  }

  int64_t tokens = 0;
  uint64_t token_sessions = 0;
  const std::string dir_key = store::normalize_path_key(project.path);
  for (const agents::AgentSession& s : sessions) {
    if (s.tokens <= 0) continue;
    const std::string key = store::normalize_path_key(s.cwd);
    if (key.empty()) continue;
    if (key == dir_key ||
        (key.size() > dir_key.size() && key.starts_with(dir_key) && key[dir_key.size()] == '\\')) {
      tokens += s.tokens;
      ++token_sessions;
    }
  }

  std::error_code ec;
  const bool brief = fs::exists(store::project_brief_path(project.name), ec);

  row["entryCount"] = in.entries.size();
  row["lastSummary"] = newest ? newest->summary : "";
  row["lastActivity"] = newest ? newest->timestamp : "";
  row["lastAgent"] = newest_agent ? newest_agent->agent : "";
  row["lastAgentId"] = newest_agent ? catalog_agent_id(newest_agent->agent) : "";
  row["currentVersion"] = version;
  row["isGit"] = in.repo.is_git;
  row["branch"] = in.repo.branch;
  row["dirty"] = in.repo.dirty;
  row["injected"] = std::move(injected);
  row["pendingProposals"] = in.pending_proposals;
  row["guardInstalled"] = guard == "installed";
  row["guardState"] = guard;
  // Why a project has no working guard (a sub-folder of a repository, hooks elsewhere,
  // unguarded submodules); empty when there is nothing to say.
  row["guardNote"] = guard_state.unguarded;
  row["containerWarning"] = container_warning;
  row["containerBlocked"] = container_blocked;
  row["agentHints"] = string_list(agents::detect_project_agent_hints(fs::path(project.path)));
  row["remote"] = in.repo.remote_url;
  row["briefExists"] = brief;
  row["tokens"] = tokens;
  row["tokenSessions"] = token_sessions;
  // Its changes stop reaching the ledger in the folders left unwatched.
  row["watchLimited"] = workspace_watch_limited(project.id);
  return row;
}

}  // namespace palimar::app
