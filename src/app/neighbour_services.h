#pragma once
// What the snapshot, the background jobs, dropped paths and the push mode call of the
// subsystems around them that are not wired here directly (usage and timing, injection,
// git guards and push, work tracking, session chat, the gateway). Every entry has a
// default: the repository status and line counts come from the git program, the
// gateway's calls and takeover state from the gateway; everything else is the empty
// value of its source, or a not-ready error for an operation, so the callers are
// complete in shape before those subsystems exist. The application links each
// subsystem's functions in as the subsystem lands (linked_neighbour_services) and
// hands the table to the parts that call them.
//
// Records of work tracking, usage and the gateway pass through as JSON objects written
// by their owners (a Proposal, a Todo, an LlmCall, ...); the callers here read only the
// few keys they name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_detection.h"
#include "agents/sessions_record.h"
#include "common/json.h"
#include "common/result.h"
#include "git/guard_hooks.h"
#include "git/repo_status.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::app {

struct ContractFileStatus {
  std::string agent_id;
  std::string agent_name;
  std::string file;
  bool exists = false;
  bool injected = false;
  bool outdated = false;
  bool unpaired = false;  // a start marker without its end: nothing can change the file
};

struct NeighbourServices {
  // ---- Agent usage and timing ----
  // UsageRow objects of the last 30 days.
  std::function<OrderedJson()> build_usage_summary = [] { return OrderedJson::array(); };
  // One ProjectTiming object per project, from the projects, the todos and the ledger.
  std::function<OrderedJson(const std::vector<store::Project>&, const OrderedJson& todos,
                            const store::LedgerList&)>
      compute_project_timing =
          [](const auto&, const auto&, const auto&) { return OrderedJson::array(); };
  std::function<int64_t(const store::LedgerList&)> today_work_minutes = [](const auto&) {
    return int64_t{0};
  };
  // TodoUsage objects.
  std::function<OrderedJson()> summarize_todo_usage = [] { return OrderedJson::array(); };
  // The newest LlmCall objects of llm-calls.jsonl (the gateway's 30 newest by default),
  // each with its "timestamp".
  std::function<OrderedJson()> load_llm_calls;

  // ---- Injection ----
  std::function<void(const std::vector<std::string>& agent_ids)> sync_agent_context =
      [](const auto&) {};
  std::function<void(const store::Project&)> refresh_project_contracts = [](const auto&) {};
  // Re-render one agent, or every agent of a pool, after the assistant changed what they read.
  std::function<void(const std::string& agent_id)> resync_agent_context = [](const auto&) {};
  std::function<void(const std::string& pool_id)> resync_pool_agents = [](const auto&) {};
  // Rows for the project's agents; `listed` holds the lower-cased files already yielded.
  std::function<std::vector<ContractFileStatus>(const std::vector<std::string>& agents,
                                                const std::string& dir,
                                                std::set<std::string>& listed)>
      project_contract_status =
          [](const auto&, const auto&, auto&) { return std::vector<ContractFileStatus>{}; };
  // SkillView objects.
  std::function<OrderedJson()> load_skill_library = [] { return OrderedJson::array(); };

  // ---- Git ----
  std::function<git::RepoStatus(const std::string& dir)> repo_status = git::repo_status;
  // The guard's action ("installed", "partial" or "missing") and why.
  std::function<git::GuardState(const store::Project&)> git_guard_state;
  // The push's message, or its error text.
  std::function<Result<std::string>(const store::Project&)> push_to_remote;
  std::function<int64_t(const std::string& dir)> staged_change_lines = [](const std::string& dir) {
    return git::staged_change_size(dir).first;
  };

  // ---- Work tracking ----
  // Proposal objects ("project", "status", "decision" read here).
  std::function<OrderedJson(const std::vector<store::Project>&, const store::LedgerList&,
                            const store::Config&)>
      derive_proposals = [](const auto&, const auto&, const auto&) { return OrderedJson::array(); };
  // The agent each project's todos would be launched with now, in the projects' order;
  // shorter (or empty) leaves the rest unknown.
  std::function<std::vector<std::optional<agents::DetectedAgent>>(
      const std::vector<store::Project>&, const std::vector<agents::AgentSession>&,
      const std::vector<agents::DetectedAgent>&, const store::LedgerList&)>
      resolve_project_executors = [](const auto&, const auto&, const auto&, const auto&) {
        return std::vector<std::optional<agents::DetectedAgent>>{};
      };
  // Todo objects ("id", "project", "status", "executorAgent" read here).
  std::function<OrderedJson(const store::LedgerList&)> derive_todos = [](const auto&) {
    return OrderedJson::array();
  };
  std::function<void(const store::Project&, const OrderedJson& proposal, const store::Config&)>
      run_controlled_commit = [](const auto&, const auto&, const auto&) {};
  // Rewrites the project's todo inbox from the derived todos (only when its text changes).
  std::function<void(const std::string& project_name, const OrderedJson& todos)> write_todo_inbox =
      [](const auto&, const auto&) {};
  std::function<void(const std::string& todo_id, const std::string& project_path,
                     const std::string& project_name)>
      ingest_todo_result = [](const auto&, const auto&, const auto&) {};
  // Attachment objects ("name" read here), or the import's error text.
  std::function<Result<OrderedJson>(const std::vector<std::string>& paths)> import_attachment_files;

  // ---- Injection, for the assistant's tools ----
  std::function<std::vector<std::string>(const std::string& agent_id)> agent_contract_files =
      [](const auto&) { return std::vector<std::string>{}; };

  // ---- Session chat ----
  // ChatRun objects of the running turns, copied under the chat locks.
  std::function<OrderedJson()> chat_runs = [] { return OrderedJson::array(); };

  // ---- Gateway ----
  // The HijackStatus object (enabled, files, entries); the gateway's by default.
  std::function<OrderedJson()> hijack_status;

  // ---- Project registry ----
  // What registration, removal and the start-up pass call of the git guard, detection and
  // injection; the store's no-op table by default.
  std::shared_ptr<const store::ProjectHooks> project_hooks =
      std::make_shared<const store::ProjectHooks>();

  NeighbourServices();
};

}  // namespace palimar::app
