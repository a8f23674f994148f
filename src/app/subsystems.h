#pragma once
// What the snapshot, the background jobs, dropped paths, the push mode and the commands
// call of the subsystems below the application (usage and timing, injection, git guards
// and push, work tracking, session chat, the gateway), with their own record types. One
// object per application, built over the instruction-file writer and the chat state the
// application owns; the push mode, which runs instead of the application, builds its own.
//
// Every call goes straight to its subsystem. The calls are virtual so that a test can
// stand in for one pass (a commit, a repository read) and keep the rest real.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_detection.h"
#include "agents/sessions_record.h"
#include "agents/work_timing.h"
#include "chat/event_sink.h"
#include "common/json.h"
#include "common/result.h"
#include "gateway/hijack_state.h"
#include "git/guard_hooks.h"
#include "git/guarded_push.h"
#include "git/repo_status.h"
#include "inject/contract_writer.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "usage/usage.h"
#include "work/dispatch.h"
#include "work/proposals.h"
#include "work/todos.h"

namespace palimar::chat {
class ChatState;
}  // namespace palimar::chat

namespace palimar::app {

struct ContractFileStatus {
  std::string agent_id;
  std::string agent_name;
  std::string file;
  bool exists = false;
  bool injected = false;
  bool outdated = false;
  bool unpaired = false;  // a start marker without its end: nothing can change the file
};

class Subsystems {
 public:
  // `writer` and `chat` must outlive the object. Without `chat` (the push mode) no chat
  // run is listed.
  explicit Subsystems(inject::ContractWriter& writer, chat::ChatState* chat = nullptr);
  virtual ~Subsystems();
  Subsystems(const Subsystems&) = delete;
  Subsystems& operator=(const Subsystems&) = delete;

  inject::ContractWriter& writer() const { return writer_; }

  // ---- Usage and timing ----
  virtual std::vector<usage::UsageRow> build_usage_summary() const;
  // From the projects, the todos (as the snapshot lists them) and the ledger.
  virtual std::vector<agents::ProjectTiming> compute_project_timing(
      const std::vector<store::Project>& projects, const OrderedJson& todos,
      const store::LedgerList& ledger) const;
  virtual int64_t today_work_minutes(const store::LedgerList& ledger) const;
  virtual std::vector<usage::TodoUsage> summarize_todo_usage() const;
  // The gateway's newest LlmCall objects, each with its "timestamp".
  virtual OrderedJson load_llm_calls() const;

  // ---- Injection ----
  // The jobs pass nothing at start-up and every detected agent afterwards.
  virtual void sync_agent_context(const std::vector<std::string>& agent_ids) const;
  virtual void refresh_project_contracts(const store::Project& project) const;
  // Re-render one agent, or every agent of a pool, after the assistant changed what they read.
  virtual void resync_agent_context(const std::string& agent_id) const;
  virtual void resync_pool_agents(const std::string& pool_id) const;
  // Rows for the project's agents; `listed` holds the lower-cased files already yielded.
  virtual std::vector<ContractFileStatus> project_contract_status(
      const std::vector<std::string>& agents, const std::string& dir,
      std::set<std::string>& listed) const;
  // SkillView objects.
  virtual OrderedJson load_skill_library() const;

  // ---- Git ----
  virtual git::RepoStatus repo_status(const std::string& dir) const;
  virtual git::GuardState git_guard_state(const store::Project& project) const;
  // The push's message, or its error text.
  virtual Result<std::string> push_to_remote(const store::Project& project) const;

  // ---- Work tracking ----
  virtual std::vector<work::Proposal> derive_proposals(const std::vector<store::Project>& projects,
                                                       const store::LedgerList& ledger,
                                                       const store::Config& config) const;
  // The agent each project's todos would be launched with now, in the projects' order.
  virtual std::vector<std::optional<agents::DetectedAgent>> resolve_project_executors(
      const std::vector<store::Project>& projects,
      const std::vector<agents::AgentSession>& sessions,
      const std::vector<agents::DetectedAgent>& detected, const store::LedgerList& ledger) const;
  virtual std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const;
  virtual void run_controlled_commit(const store::Project& project, const work::Proposal& proposal,
                                     const store::Config& config) const;
  // Rewrites the project's todo inbox (only when its text changes).
  virtual void write_todo_inbox(const std::string& project_name,
                                const std::vector<work::Todo>& todos) const;
  virtual void ingest_todo_result(const std::string& todo_id, const std::string& project_path,
                                  const std::string& project_name) const;
  virtual Result<std::vector<store::Attachment>> import_attachment_files(
      const std::vector<std::string>& paths) const;

  // ---- Session chat ----
  // ChatRun objects of the running turns, copied under the chat locks.
  OrderedJson chat_runs() const;

  // ---- Gateway ----
  virtual gateway::HijackStatus hijack_status() const;

  // ---- Project registry ----
  // What registration, removal and the start-up pass call of the git guard, detection and
  // injection.
  virtual std::shared_ptr<const store::ProjectHooks> project_hooks() const;

 private:
  inject::ContractWriter& writer_;
  chat::ChatState* chat_;
  std::shared_ptr<const store::ProjectHooks> project_hooks_;
};

}  // namespace palimar::app
