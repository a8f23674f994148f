#pragma once
// What registration and removal of a project ask of other subsystems: the git guard,
// agent hints, contract injection and removal, the trash. The registry only calls
// through this table, which its callers pass in; the application fills in each owning
// subsystem's functions. A default table's guards and contracts are no-ops and its trash
// is the desktop's.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "store/project.h"

namespace palimar::store {

// What registration reads of one injection outcome.
struct ContractOutcome {
  std::string agent_id;
  std::string action;  // "skipped", "created", "appended" or "updated"
};

struct ProjectHooks {
  // True when the directory lies inside a git work tree.
  std::function<bool(const std::string& dir)> is_git_repo = [](const std::string&) {
    return false;
  };
  // Installs the guard hooks; the outcome is ignored by the registry.
  std::function<void(const Project&)> install_git_guard = [](const Project&) {};
  // Agent ids whose marker files exist directly in the directory.
  std::function<std::vector<std::string>(const std::string& dir)> detect_project_agent_hints =
      [](const std::string&) { return std::vector<std::string>{}; };
  // Writes the contract blocks for the agents; one outcome per target handled.
  std::function<Result<std::vector<ContractOutcome>>(
      const Project&, const std::vector<std::string>& agents, bool force)>
      inject_project_contracts = [](const Project&, const std::vector<std::string>&, bool) {
        return Result<std::vector<ContractOutcome>>(std::vector<ContractOutcome>{});
      };
  // Removes guard hooks, contract blocks and persona rule files; never stops the caller.
  std::function<void(const Project&)> strip_project_contracts = [](const Project&) {};
  // Moves a project folder to the trash.
  std::function<Status(const std::filesystem::path&)> move_to_trash;
  // The folder of the running executable, which must never be trashed.
  std::function<std::optional<std::filesystem::path>()> executable_dir;

  ProjectHooks();
};

}  // namespace palimar::store
