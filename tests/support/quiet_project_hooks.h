#pragma once
// Registry hooks that reach nothing above the store: no folder is a repository, no agent
// is hinted, injection writes nothing and stripping removes nothing; the trash and the
// program's folder stay the platform's. Tests derive from it to record the calls they
// look at.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/project_hooks.h"

namespace palimar::testing {

class QuietProjectHooks : public store::ProjectHooks {
 public:
  bool is_git_repo(const std::string&) const override { return false; }
  void install_git_guard(const store::Project&) const override {}
  std::vector<std::string> detect_project_agent_hints(const std::string&) const override {
    return {};
  }
  Result<std::vector<store::ContractOutcome>> inject_project_contracts(
      const store::Project&, const std::vector<std::string>&, bool) const override {
    return std::vector<store::ContractOutcome>{};
  }
  void strip_project_contracts(const store::Project&) const override {}
};

}  // namespace palimar::testing
