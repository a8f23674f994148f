#pragma once
// What registration and removal of a project ask of the subsystems above the store: the
// git guard, agent hints, contract injection and removal. The registry's callers pass
// an implementation in (the application's reaches the real ones); the trash and the
// program's own folder are the platform's unless a test stands in for them.

#include <filesystem>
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

class ProjectHooks {
 public:
  virtual ~ProjectHooks() = default;

  // True when the directory lies inside a git work tree.
  virtual bool is_git_repo(const std::string& dir) const = 0;
  // Installs the guard hooks; the outcome is ignored by the registry.
  virtual void install_git_guard(const Project& project) const = 0;
  // Agent ids whose marker files exist directly in the directory.
  virtual std::vector<std::string> detect_project_agent_hints(const std::string& dir) const = 0;
  // Writes the contract blocks for the agents; one outcome per target handled.
  virtual Result<std::vector<ContractOutcome>> inject_project_contracts(
      const Project& project, const std::vector<std::string>& agents, bool force) const = 0;
  // Removes guard hooks, contract blocks and persona rule files; never stops the caller.
  virtual void strip_project_contracts(const Project& project) const = 0;
  // Moves a project folder to the desktop's trash.
  virtual Status move_to_trash(const std::filesystem::path& path) const;
  // The folder of the running executable, which must never be trashed.
  virtual std::optional<std::filesystem::path> executable_dir() const;
};

// Registration that reaches nothing above the store: no folder is a repository, no agent
// is hinted, injection writes nothing and stripping removes nothing; the trash and the
// program's folder stay the platform's. For callers with no subsystems to link (and for
// tests, which derive from it to record the calls they look at).
class QuietProjectHooks : public ProjectHooks {
 public:
  bool is_git_repo(const std::string&) const override { return false; }
  void install_git_guard(const Project&) const override {}
  std::vector<std::string> detect_project_agent_hints(const std::string&) const override {
    return {};
  }
  Result<std::vector<ContractOutcome>> inject_project_contracts(const Project&,
                                                                const std::vector<std::string>&,
                                                                bool) const override {
    return std::vector<ContractOutcome>{};
  }
  void strip_project_contracts(const Project&) const override {}
};

}  // namespace palimar::store
