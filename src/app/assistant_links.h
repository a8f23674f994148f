#pragma once
// What the assistant's tools and hand-overs act through: work tracking, usage and
// injection as the application links them, the application's runs and launches, and the
// assistant's own board and model endpoint.

#include <memory>

#include "app/app_handle.h"
#include "app/subsystems.h"
#include "assistant/assistant.h"
#include "assistant/tools.h"
#include "work/dispatch.h"
#include "work/todo_runs.h"

namespace palimar::app {

// Where the assistant's commands reach the application around it.
// Each part must outlive the links made of it.
struct AssistantWiring {
  std::shared_ptr<const Subsystems> services;
  assistant::Assistant& assistant;
  work::TodoRuns& runs;
  work::DispatchHost& launches;
};

// The hand-overs' links: launches in the project's own agent order, supervision by work
// tracking, events to `app`, which must outlive them, and the assistant's model.
class AssistantTaskLinks final : public assistant::TaskLinks {
 public:
  AssistantTaskLinks(const AssistantWiring& wiring, AppHandle& app);

  std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const override;
  Result<assistant::LaunchResult> dispatch_todo(
      const std::string& todo_id, const std::string& extra_instruction) const override;
  void set_todo_supervised(const std::string& todo_id, bool supervised) const override;
  void supervise(const std::string& task_id, const std::string& todo_id, const std::string& project,
                 const std::string& path, const std::string& content, const std::string& agent,
                 const std::string& exit_code_file,
                 const std::function<bool()>& stopping) const override;
  void emit_changed() const override;
  Result<std::string> chat(
      const store::Config& config, std::string_view system_prompt,
      const std::vector<assistant::AssistantMessage>& conversation) const override;

 private:
  const AssistantWiring w_;
  AppHandle& app_;
};

// The tools' links: work tracking called with its own types, usage and injection as the
// services link them, launches through the application's runs.
class AssistantToolLinks final : public assistant::ToolLinks {
 public:
  AssistantToolLinks(const AssistantWiring& wiring, AppHandle& app);

  std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const override;
  Status set_todo_status(const std::string& todo_id, const std::string& status) const override;
  Status delete_todo_records(const std::string& todo_id) const override;
  Result<std::string> describe_todo_executor(const std::string& todo_id) const override;
  Result<std::string> run_todo(const std::string& todo_id,
                               const std::optional<std::string>& agent_id,
                               const std::string& extra_instruction) const override;
  Result<std::string> dispatch_todo(const std::string& todo_id) const override;
  void refresh_todo_inboxes() const override;
  Result<store::LedgerEntry> append_app_entry(const std::string& project, const std::string& kind,
                                              const std::string& content) const override;
  OrderedJson build_usage_summary() const override;
  OrderedJson compute_project_timing(const std::vector<store::Project>& projects,
                                     const std::vector<work::Todo>& todos,
                                     const store::LedgerList& ledger) const override;
  int64_t today_work_minutes(const store::LedgerList& ledger) const override;
  OrderedJson summarize_todo_usage() const override;
  std::vector<std::string> agent_contract_files(const std::string& agent_id) const override;
  void resync_agent_context(const std::string& agent_id) const override;
  void resync_pool_agents(const std::string& pool_id) const override;
  const store::ProjectHooks& project_hooks() const override;

 private:
  const AssistantWiring w_;
  AppHandle& app_;
};

}  // namespace palimar::app
