#pragma once
// What the companion's routes ask of the desktop. The companion owns this interface and
// the application implements it, so a route reaches the same operation as the desktop
// command it mirrors, with that operation's own checks. The router checks a route's
// scope, parameters and paths first, then calls the operation with the arguments it read
// from the decrypted body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "inject/skill_library.h"
#include "store/ledger_entry.h"

namespace palimar::companion {

// An operation's answer when the desktop has no main window to act for (a 503).
inline constexpr std::string_view kMainWindowNotReady = "main window is not ready";

class CompanionDelegate {
 public:
  using Reply = Result<OrderedJson>;
  virtual ~CompanionDelegate() = default;

  // The dashboard snapshot, built afresh.
  virtual Reply snapshot() = 0;
  // {"agents": [...], "pools": [...]}.
  virtual OrderedJson personas() = 0;
  // The SkillView list.
  virtual OrderedJson skills() = 0;
  // Shows the file in the file manager; a phone never has the desktop launch a file.
  virtual Status open_file(const std::string& path) = 0;

  // Work tracking. `agent_id`: none lets the desktop choose.
  virtual Reply run_todo(const std::string& todo_id,
                         const std::optional<std::string>& agent_id) = 0;
  virtual Reply stop_todo(const std::string& todo_id) = 0;
  virtual Reply decide_proposal(const std::string& proposal_id, const std::string& action,
                                const std::optional<std::string>& message) = 0;
  // `kind`: "todo" or "quick_note"; a quick note may name no project.
  virtual Reply capture(const std::string& project, const std::string& kind,
                        const std::string& content,
                        const std::vector<std::string>& attachments) = 0;
  virtual Reply update_todo(const std::string& todo_id, const std::string& status) = 0;
  virtual Reply edit_todo_content(const std::string& todo_id, const std::string& content) = 0;
  virtual Reply update_note(const std::string& note_id, const std::string& content) = 0;
  virtual Reply set_note_status(const std::string& note_id, bool done) = 0;
  virtual Reply delete_entry(const std::string& entry_id) = 0;
  virtual Reply restore_entry(const store::LedgerEntry& entry) = 0;
  virtual Reply add_entry_attachments(const std::string& entry_id,
                                      const std::vector<std::string>& paths) = 0;
  // `keep`: attachments the entry already has; `add`: files to import.
  virtual Reply update_entry_attachments(const std::string& entry_id,
                                         const std::vector<std::string>& keep,
                                         const std::vector<std::string>& add) = 0;
  // `limit`: none takes the search's own.
  virtual Reply search_workspace(const std::string& query, std::optional<uint64_t> limit) = 0;

  // Agent sessions and the chat a phone holds with them. `fresh` reads the sessions anew
  // rather than from the cache; `attachments` is the list the phone sent (its string items
  // are the paths, already checked).
  virtual Reply list_agent_sessions(bool fresh, uint64_t limit) = 0;
  virtual Reply read_session_messages(const std::string& agent_id, const std::string& session_id,
                                      const std::string& source, uint64_t limit) = 0;
  virtual Reply start_chat_run(const std::string& agent_id, const std::string& session_id,
                               const std::string& cwd, const std::string& text,
                               const Json& attachments, bool read_only) = 0;
  virtual Reply poll_chat_events(const std::string& run_id, uint64_t since, uint64_t wait_ms) = 0;
  virtual Reply stop_session_chat(const std::string& run_id) = 0;
  virtual Reply get_session_models(const std::string& agent_id, const std::string& session_id,
                                   const std::string& cwd) = 0;
  virtual Reply set_session_model(const std::string& agent_id, const std::string& session_id,
                                  const std::string& cwd, const std::string& model) = 0;

  // Skills and persona pools. `pool_id` of assign_pool: none takes the agent out of its pool.
  virtual Reply save_skill(const inject::SkillView& skill) = 0;
  virtual Reply assign_skill(const std::string& skill_id, const std::string& agent_id,
                             bool attached) = 0;
  virtual Reply delete_skill(const std::string& skill_id) = 0;
  virtual Reply read_pool_persona(const std::string& pool_id, const std::string& name) = 0;
  virtual Reply save_pool_persona(const std::string& pool_id, const std::string& name,
                                  const std::string& content,
                                  const std::optional<std::string>& base) = 0;
  virtual Reply delete_pool_persona(const std::string& pool_id, const std::string& name) = 0;
  virtual Reply assign_pool(const std::string& agent_id,
                            const std::optional<std::string>& pool_id) = 0;
  virtual Reply create_pool(const std::string& name) = 0;
  virtual Reply rename_pool(const std::string& pool_id, const std::string& name) = 0;
  virtual Reply delete_pool(const std::string& pool_id) = 0;
};

}  // namespace palimar::companion
