#pragma once
// The injection work of the application's start-up pass and of its 60-second sync job.

#include <string>
#include <vector>

#include "inject/contract_writer.h"

namespace palimar::inject {

// Start-up: renders the context (empty list) and refreshes the contracts of every
// registered project that is not a container.
void run_startup_injection_pass(ContractWriter& writer);
// The sync job: every installed detected agent, then "__universal__".
void run_periodic_context_sync(ContractWriter& writer);
// The ids the sync job renders.
std::vector<std::string> periodic_sync_agent_ids();

}  // namespace palimar::inject
