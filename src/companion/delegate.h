#pragma once
// What the companion's routes ask of the desktop. The companion owns this interface and
// the application implements it, so a route reaches the same operation as the desktop
// command it mirrors, with that operation's own checks. Each operation gets the route's
// decrypted body after the router has checked its parameters, paths and scope.

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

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

  // Work tracking.
  virtual Reply run_todo(const Json& body) = 0;
  virtual Reply stop_todo(const Json& body) = 0;
  virtual Reply decide_proposal(const Json& body) = 0;
  virtual Reply capture(const Json& body) = 0;
  virtual Reply update_todo(const Json& body) = 0;
  virtual Reply edit_todo_content(const Json& body) = 0;
  virtual Reply update_note(const Json& body) = 0;
  virtual Reply set_note_status(const Json& body) = 0;
  virtual Reply delete_entry(const Json& body) = 0;
  virtual Reply restore_entry(const Json& body) = 0;
  virtual Reply add_entry_attachments(const Json& body) = 0;
  virtual Reply update_entry_attachments(const Json& body) = 0;
  virtual Reply search_workspace(const Json& body) = 0;

  // Agent sessions and the chat a phone holds with them.
  virtual Reply list_agent_sessions(const Json& body) = 0;
  virtual Reply read_session_messages(const Json& body) = 0;
  virtual Reply start_chat_run(const Json& body) = 0;
  virtual Reply poll_chat_events(const Json& body) = 0;
  virtual Reply stop_session_chat(const Json& body) = 0;
  virtual Reply get_session_models(const Json& body) = 0;
  virtual Reply set_session_model(const Json& body) = 0;

  // Skills and persona pools.
  virtual Reply save_skill(const Json& body) = 0;
  virtual Reply assign_skill(const Json& body) = 0;
  virtual Reply delete_skill(const Json& body) = 0;
  virtual Reply read_pool_persona(const Json& body) = 0;
  virtual Reply save_pool_persona(const Json& body) = 0;
  virtual Reply delete_pool_persona(const Json& body) = 0;
  virtual Reply assign_pool(const Json& body) = 0;
  virtual Reply create_pool(const Json& body) = 0;
  virtual Reply rename_pool(const Json& body) = 0;
  virtual Reply delete_pool(const Json& body) = 0;
};

}  // namespace palimar::companion
