#pragma once
// One ProjectOverview row of the snapshot: the Project's own fields followed by what
// the ledger, git, the contracts, the container test and the agents' sessions say
// about it.

#include <string>
#include <vector>

#include "agents/sessions_record.h"
#include "app/subsystems.h"
#include "common/json.h"
#include "store/ledger_entry.h"
#include "store/project.h"

namespace palimar::app {

struct OverviewInputs {
  // The project's activity entries, in ledger order.
  std::vector<const store::LedgerEntry*> entries;
  git::RepoStatus repo;
  size_t pending_proposals = 0;
};

OrderedJson project_overview(const store::Project& project, const OverviewInputs& inputs,
                             const std::vector<agents::AgentSession>& sessions,
                             const Subsystems& services);

// The catalogue id whose display name or id equals `agent` ignoring ASCII case, "" when
// none (each entry's name is compared before its id).
std::string catalog_agent_id(const std::string& agent);

}  // namespace palimar::app
