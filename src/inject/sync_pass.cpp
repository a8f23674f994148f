/*
 * Runs the start-up and periodic injection work through the caller's ContractWriter, whose host
 * also supplies the project list.
 */
#include "inject/sync_pass.h"

#include "agents/agent_detection.h"
#include "inject/context_sync.h"
#include "inject/contract.h"
#include "inject/contract_ops.h"
#include "inject/host.h"

namespace palimar::inject {

void run_startup_injection_pass(ContractWriter& writer) {
  sync_agent_context(writer, {});
  for (const auto& p : load_projects(writer.host()))
    if (!is_container_project(writer.host(), p)) refresh_project_contracts(writer, p);
}

std::vector<std::string> periodic_sync_agent_ids() {
  std::vector<std::string> ids;
  for (const auto& a : agents::detect_agents())
    if (a.installed) ids.push_back(a.id);
  // Added whatever was detected, so the list is never empty and cannot be taken for the empty one
  // the start-up pass hands over.
  ids.emplace_back(kUniversalAgent);
  return ids;
}

void run_periodic_context_sync(ContractWriter& writer) {
  sync_agent_context(writer, periodic_sync_agent_ids(), true);
}

}  // namespace palimar::inject
