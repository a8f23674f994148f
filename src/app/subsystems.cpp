#include "app/subsystems.h"

#include "agents/executable_lookup.h"
#include "agents/sessions_list.h"
#include "assistant/tasks.h"
#include "chat/chat_runs.h"
#include "common/text.h"
#include "gateway/commands.h"
#include "inject/context_sync.h"
#include "inject/contract.h"
#include "inject/contract_ops.h"
#include "inject/host.h"
#include "inject/skill_commands.h"
#include "work/attachments.h"
#include "work/controlled_commit.h"
#include "work/executor.h"
#include "work/inbox.h"
#include "work/notes.h"
#include "work/supervision.h"
#include "work/todo_commands.h"

namespace palimar::app {

namespace {

// Registration, removal and the start-up pass reach detection, injection and the git guard.
class LinkedProjectHooks : public store::ProjectHooks {
 public:
  explicit LinkedProjectHooks(inject::ContractWriter& writer) : writer_(writer) {}

  bool is_git_repo(const std::string& dir) const override { return git::is_git_repo(dir); }
  void install_git_guard(const store::Project& project) const override {
    (void)git::install_git_guard(project);
  }
  // Registration records the agents whose marker files the new project already has.
  std::vector<std::string> detect_project_agent_hints(const std::string& dir) const override {
    return agents::detect_project_agent_hints(std::filesystem::path(dir));
  }
  Result<std::vector<store::ContractOutcome>> inject_project_contracts(
      const store::Project& project, const std::vector<std::string>& agents,
      bool force) const override {
    return inject::inject_registered_project(writer_, project, agents, force);
  }
  // The guard goes before the instruction files.
  void strip_project_contracts(const store::Project& project) const override {
    (void)git::uninstall_git_guard(project);
    inject::strip_registered_project(writer_, project);
  }

 private:
  inject::ContractWriter& writer_;
};

const std::vector<store::LedgerEntry>& entries_of(const store::LedgerList& ledger) {
  static const std::vector<store::LedgerEntry> kNone;
  return ledger ? *ledger : kNone;
}

}  // namespace

Subsystems::Subsystems(inject::ContractWriter& writer, chat::ChatState* chat)
    : writer_(writer),
      chat_(chat),
      project_hooks_(std::make_shared<const LinkedProjectHooks>(writer)) {}

Subsystems::~Subsystems() = default;

std::vector<usage::UsageRow> Subsystems::build_usage_summary() const {
  return usage::build_usage_summary();
}

std::vector<agents::ProjectTiming> Subsystems::compute_project_timing(
    const std::vector<store::Project>& projects, const OrderedJson& todos,
    const store::LedgerList& ledger) const {
  return agents::compute_project_timing(projects, agents::timing_todos(todos), entries_of(ledger),
                                        agents::session_work_records());
}

int64_t Subsystems::today_work_minutes(const store::LedgerList& ledger) const {
  return ledger ? agents::today_work_minutes(*ledger) : int64_t{0};
}

std::vector<usage::TodoUsage> Subsystems::summarize_todo_usage() const {
  return usage::summarize_todo_usage();
}

OrderedJson Subsystems::load_llm_calls() const { return gateway::gateway_calls_snapshot(); }

void Subsystems::sync_agent_context(const std::vector<std::string>& agent_ids) const {
  inject::sync_agent_context(writer_, agent_ids, true);
}

void Subsystems::refresh_project_contracts(const store::Project& project) const {
  (void)inject::refresh_project_contracts(writer_, inject::inject_project_from_store(project));
}

void Subsystems::resync_agent_context(const std::string& agent_id) const {
  (void)inject::resync_agent_context(writer_, agent_id);
}

void Subsystems::resync_pool_agents(const std::string& pool_id) const {
  inject::resync_pool_agents(writer_, pool_id);
}

std::vector<ContractFileStatus> Subsystems::project_contract_status(
    const std::vector<std::string>& agents, const std::string& dir,
    std::set<std::string>& listed) const {
  inject::InjectProject project;
  project.path = dir;
  project.agents = agents;
  std::vector<ContractFileStatus> rows;
  for (const auto& s : inject::project_contract_status(writer_.host(), project)) {
    if (!listed.insert(common::to_lower(s.file)).second) continue;
    rows.push_back(
        {s.agent_id, s.agent_name, s.file, s.exists, s.injected, s.outdated, s.unpaired});
  }
  return rows;
}

OrderedJson Subsystems::load_skill_library() const { return inject::skills_snapshot_value(); }

git::RepoStatus Subsystems::repo_status(const std::string& dir) const {
  return git::repo_status(dir);
}

git::GuardState Subsystems::git_guard_state(const store::Project& project) const {
  return git::git_guard_state(project);
}

Result<std::string> Subsystems::push_to_remote(const store::Project& project) const {
  auto outcome = git::push_to_remote(project);
  PALIMAR_TRY(outcome);
  return outcome->message;
}

std::vector<work::Proposal> Subsystems::derive_proposals(
    const std::vector<store::Project>& projects, const store::LedgerList& ledger,
    const store::Config& config) const {
  return work::derive_proposals(projects, ledger ? *ledger : *store::read_ledger(), config);
}

std::vector<std::optional<agents::DetectedAgent>> Subsystems::resolve_project_executors(
    const std::vector<store::Project>& projects, const std::vector<agents::AgentSession>& sessions,
    const std::vector<agents::DetectedAgent>& detected, const store::LedgerList& ledger) const {
  return work::resolve_project_executors(projects, sessions, detected, ledger,
                                         work::MachineExecutors());
}

std::vector<work::Todo> Subsystems::derive_todos(const store::LedgerList& ledger) const {
  return work::derive_todos(ledger ? *ledger : *store::read_ledger());
}

void Subsystems::run_controlled_commit(const store::Project& project,
                                       const work::Proposal& proposal,
                                       const store::Config& config) const {
  (void)work::run_controlled_commit(project, proposal, config, std::nullopt, true);
}

void Subsystems::write_todo_inbox(const std::string& project_name,
                                  const std::vector<work::Todo>& todos) const {
  (void)work::write_todo_inbox(project_name, todos);
}

void Subsystems::ingest_todo_result(const std::string& todo_id, const std::string& project_path,
                                    const std::string& project_name) const {
  (void)work::ingest_todo_result(todo_id, project_path, project_name);
}

Result<std::vector<store::Attachment>> Subsystems::import_attachment_files(
    const std::vector<std::string>& paths) const {
  return work::import_attachment_files(paths);
}

OrderedJson Subsystems::chat_runs() const {
  return chat_ ? chat::chat_runs_json(*chat_) : OrderedJson::array();
}

gateway::HijackStatus Subsystems::hijack_status() const { return gateway::hijack_status(); }

std::shared_ptr<const store::ProjectHooks> Subsystems::project_hooks() const {
  return project_hooks_;
}

}  // namespace palimar::app
