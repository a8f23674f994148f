#pragma once
// Which installed agent runs a todo, and the one-line preview of that choice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_detection.h"
#include "agents/sessions_record.h"
#include "common/result.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"
#include "store/project.h"

namespace palimar::work {

// Where the choice looks. The caller owns it: dispatch reaches it through its host, tests
// give one that finds only the agents they set up.
class ExecutorSources {
 public:
  virtual ~ExecutorSources() = default;
  virtual std::vector<agents::DetectedAgent> detected() const = 0;
  virtual std::vector<agents::AgentSession> sessions() const = 0;
  virtual store::LedgerList ledger() const = 0;  // never null
  // The agents whose marker files the project folder holds.
  virtual std::vector<std::string> project_hints(const std::string& dir) const = 0;
  virtual std::vector<std::string> running_agent_ids() const = 0;
  // Whether the agent has a command line or a program that can be found to start it.
  virtual bool launchable(const agents::DetectedAgent& agent) const = 0;
};

// The machine's own: detection, the session stores, the ledger, marker files, the process
// table and the program search.
class MachineExecutors final : public ExecutorSources {
 public:
  std::vector<agents::DetectedAgent> detected() const override;
  std::vector<agents::AgentSession> sessions() const override;
  store::LedgerList ledger() const override;
  std::vector<std::string> project_hints(const std::string& dir) const override;
  std::vector<std::string> running_agent_ids() const override;
  bool launchable(const agents::DetectedAgent& agent) const override;
};

// The candidate ids in the order they are considered (before the try list is built).
std::vector<std::string> executor_candidates(const store::Project& project,
                                             const ExecutorSources& sources);

std::optional<agents::DetectedAgent> resolve_todo_executor(
    const store::Project& project, const std::optional<std::string>& requested, bool prefer_cli,
    const ExecutorSources& sources);

// The catalogue id of an agent name or id as an entry records it; empty for what is not an
// agent (blank, the program's own name, a placeholder such as "Agent").
std::string recorded_agent_id(std::string_view recorded);

// What resolve_todo_executor with no requested agent gives for each project, for showing
// before the launch: the process table and the program search are read once for all.
std::vector<std::optional<agents::DetectedAgent>> resolve_project_executors(
    const std::vector<store::Project>& projects, const std::vector<agents::AgentSession>& sessions,
    const std::vector<agents::DetectedAgent>& detected, const store::LedgerList& ledger,
    const ExecutorSources& sources);

// "<name>（CLI）" / "<name>（IDE）", or "未检测到可启动的项目 Agent".
Result<std::string> describe_todo_executor(const std::string& todo_id,
                                           const ExecutorSources& sources);

}  // namespace palimar::work
