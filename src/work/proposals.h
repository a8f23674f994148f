#pragma once
// Commit proposals: derived from the agents' "commit_proposal" entries, classified by the
// size thresholds, joined with the decisions recorded in proposals/state.json.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/config.h"
#include "store/ledger_entry.h"
#include "store/project.h"

namespace palimar::work {

struct Proposal {
  std::string id;
  std::string project;
  std::string project_path;
  std::string message;
  std::string summary;
  std::string source_agent;
  std::string created_at;
  int64_t lines = 0;
  int64_t files = 0;
  std::string decision;  // "auto", "confirm" or "block"
  std::string status;    // "pending" unless recorded
  std::string commit_hash;
  std::vector<std::string> file_list;
  std::string note;
};

struct ProposalState {
  std::string status;
  std::string decided_at;
  std::string commit_hash;
  std::string note;
};

using ProposalStates = std::map<std::string, ProposalState>;

std::filesystem::path proposal_state_path();
ProposalStates load_proposal_states();
std::optional<ProposalStates> parse_proposal_states(std::string_view text);
std::string serialize_proposal_states(const ProposalStates& states);
// One read-change-write under the file's lock; a file that does not read is moved aside
// first. "保存审批状态失败：{}".
Status record_proposal_decision(const std::string& proposal_id, const ProposalState& state);

std::string classify_proposal(int64_t lines, int64_t files, bool has_scale,
                              const store::Config& config);

// Newest first.
std::vector<Proposal> derive_proposals(const std::vector<store::Project>& projects,
                                       const std::vector<store::LedgerEntry>& entries,
                                       const store::Config& config);

OrderedJson proposal_to_value(const Proposal& proposal);
OrderedJson proposals_to_value(const std::vector<Proposal>& proposals);
// The fields the commit reads back from a proposal object (the auto-commit job's form).
Proposal proposal_from_value(const OrderedJson& value);

}  // namespace palimar::work
