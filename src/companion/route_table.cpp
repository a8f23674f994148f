#include "companion/route_table.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "inject/skill_library.h"
#include "store/ledger_entry.h"

namespace palimar::companion::routes {

const Json* param(const Json& body, std::initializer_list<const char*> names) {
  if (!body.is_object()) return nullptr;
  for (const char* name : names)
    if (auto it = body.find(name); it != body.end()) return &*it;
  return nullptr;
}

std::string text_of(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<std::string> path_list(const Json* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else if (item.is_object()) {
      if (auto p = item.find("path"); p != item.end() && p->is_string())
        out.push_back(p->get<std::string>());
    }
  }
  return out;
}

const Json& restored_entry(const Json& body) {
  return body.is_object() && body.contains("entry") ? body["entry"] : body;
}

namespace {

constexpr const char* kReadOnly = "device is read-only";

using Reply = CompanionDelegate::Reply;

Reply capture(CompanionDelegate& desktop, const Json& body) {
  return desktop.capture(text_of(body, {"project_id", "projectId", "project"}),
                         text_of(body, {"kind"}) == "quick_note" ? "quick_note" : "todo",
                         std::string(common::trim(text_of(body, {"content"}))),
                         path_list(param(body, {"attachments"})));
}

Reply restore_entry(CompanionDelegate& desktop, const Json& body) {
  auto entry = store::ledger_entry_from_json(restored_entry(body));
  PALIMAR_TRY(entry);
  return desktop.restore_entry(*entry);
}

std::string entry_id(const Json& body) { return text_of(body, {"entryId", "entry_id"}); }

Reply add_entry_attachments(CompanionDelegate& desktop, const Json& body) {
  return desktop.add_entry_attachments(entry_id(body), path_list(param(body, {"attachments"})));
}

Reply update_entry_attachments(CompanionDelegate& desktop, const Json& body) {
  return desktop.update_entry_attachments(entry_id(body), path_list(param(body, {"keep"})),
                                          path_list(param(body, {"add"})));
}

std::string todo_id(const Json& body) { return text_of(body, {"todo_id", "todoId"}); }
std::string note_id(const Json& body) { return text_of(body, {"note_id", "noteId"}); }
std::string trimmed_content(const Json& body) {
  return std::string(common::trim(text_of(body, {"content"})));
}

Reply run_todo(CompanionDelegate& desktop, const Json& body) {
  const std::string agent(common::trim(text_of(body, {"agent_id", "agentId"})));
  return desktop.run_todo(todo_id(body), agent.empty() ? std::nullopt : std::optional(agent));
}

Reply stop_todo(CompanionDelegate& desktop, const Json& body) {
  return desktop.stop_todo(todo_id(body));
}

Reply decide_proposal(CompanionDelegate& desktop, const Json& body) {
  const Json* action = param(body, {"action"});
  const Json* message = param(body, {"message"});
  return desktop.decide_proposal(
      text_of(body, {"proposal_id", "proposalId"}),
      action && action->is_string() ? action->get<std::string>() : "approve",
      message && message->is_string() ? std::optional(message->get<std::string>()) : std::nullopt);
}

Reply update_todo(CompanionDelegate& desktop, const Json& body) {
  return desktop.update_todo(todo_id(body), text_of(body, {"status"}));
}

Reply edit_todo_content(CompanionDelegate& desktop, const Json& body) {
  return desktop.edit_todo_content(todo_id(body), trimmed_content(body));
}

Reply update_note(CompanionDelegate& desktop, const Json& body) {
  return desktop.update_note(note_id(body), trimmed_content(body));
}

Reply set_note_status(CompanionDelegate& desktop, const Json& body) {
  // Done unless the phone says otherwise in so many words.
  const Json* done = param(body, {"done"});
  return desktop.set_note_status(note_id(body),
                                 !(done && done->is_boolean() && !done->get<bool>()));
}

Reply delete_entry(CompanionDelegate& desktop, const Json& body) {
  return desktop.delete_entry(text_of(body, {"entry_id", "entryId"}));
}

// Only a JSON boolean true counts.
bool strict_flag(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_boolean() && v->get<bool>();
}

// True unless the phone says false in so many words.
bool flag(const Json& body, const char* name) {
  const Json* v = param(body, {name});
  return !(v && v->is_boolean() && !v->get<bool>());
}

uint64_t count(const Json& body, const char* name, uint64_t max, uint64_t fallback) {
  const Json* v = param(body, {name});
  if (!v || !v->is_number_integer() ||
      (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() < 0))
    return fallback;
  return std::clamp<uint64_t>(v->get<uint64_t>(), 1, max);
}

uint64_t non_negative(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  if (!v || !v->is_number_unsigned()) return 0;
  return v->get<uint64_t>();
}

std::optional<std::string> optional_text(const Json& body,
                                         std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string agent_id(const Json& body) { return text_of(body, {"agentId", "agent_id"}); }
std::string agent_id_snake(const Json& body) { return text_of(body, {"agent_id", "agentId"}); }
std::string session_id(const Json& body) { return text_of(body, {"sessionId", "session_id"}); }
std::string run_id(const Json& body) { return text_of(body, {"runId", "run_id"}); }
std::string skill_id(const Json& body) { return text_of(body, {"skill_id", "skillId"}); }
std::string pool_id(const Json& body) { return text_of(body, {"pool_id", "poolId"}); }
std::string pool_name(const Json& body) { return text_of(body, {"name"}); }

Reply search_workspace(CompanionDelegate& desktop, const Json& body) {
  const Json* limit = param(body, {"limit"});
  return desktop.search_workspace(
      text_of(body, {"query"}),
      limit && limit->is_number_unsigned() ? std::optional(limit->get<uint64_t>()) : std::nullopt);
}

Reply list_agent_sessions(CompanionDelegate& desktop, const Json& body) {
  return desktop.list_agent_sessions(strict_flag(body, {"fresh"}), count(body, "limit", 200, 60));
}

Reply read_session_messages(CompanionDelegate& desktop, const Json& body) {
  return desktop.read_session_messages(agent_id(body), session_id(body), text_of(body, {"source"}),
                                       count(body, "limit", 2000, 300));
}

Reply start_chat_run(CompanionDelegate& desktop, const Json& body) {
  const Json* items = param(body, {"attachments"});
  return desktop.start_chat_run(agent_id(body), session_id(body), text_of(body, {"cwd"}),
                                text_of(body, {"text"}), items ? *items : Json::array(),
                                strict_flag(body, {"readOnly", "read_only"}));
}

Reply poll_chat_events(CompanionDelegate& desktop, const Json& body) {
  return desktop.poll_chat_events(run_id(body), non_negative(body, {"since"}),
                                  non_negative(body, {"waitMs", "wait_ms"}));
}

Reply stop_session_chat(CompanionDelegate& desktop, const Json& body) {
  return desktop.stop_session_chat(run_id(body));
}

Reply get_session_models(CompanionDelegate& desktop, const Json& body) {
  return desktop.get_session_models(agent_id(body), session_id(body), text_of(body, {"cwd"}));
}

Reply set_session_model(CompanionDelegate& desktop, const Json& body) {
  return desktop.set_session_model(agent_id(body), session_id(body), text_of(body, {"cwd"}),
                                   text_of(body, {"model"}));
}

Reply save_skill(CompanionDelegate& desktop, const Json& body) {
  auto skill = inject::parse_skill_view(body);
  PALIMAR_TRY(skill);
  return desktop.save_skill(*skill);
}

Reply assign_skill(CompanionDelegate& desktop, const Json& body) {
  return desktop.assign_skill(skill_id(body), agent_id_snake(body), flag(body, "attached"));
}

Reply delete_skill(CompanionDelegate& desktop, const Json& body) {
  return desktop.delete_skill(skill_id(body));
}

Reply read_pool_persona(CompanionDelegate& desktop, const Json& body) {
  return desktop.read_pool_persona(pool_id(body), pool_name(body));
}

Reply save_pool_persona(CompanionDelegate& desktop, const Json& body) {
  return desktop.save_pool_persona(pool_id(body), pool_name(body), text_of(body, {"content"}),
                                   optional_text(body, {"base"}));
}

Reply delete_pool_persona(CompanionDelegate& desktop, const Json& body) {
  return desktop.delete_pool_persona(pool_id(body), pool_name(body));
}

Reply assign_pool(CompanionDelegate& desktop, const Json& body) {
  return desktop.assign_pool(agent_id_snake(body), optional_text(body, {"pool_id", "poolId"}));
}

Reply create_pool(CompanionDelegate& desktop, const Json& body) {
  return desktop.create_pool(pool_name(body));
}

Reply rename_pool(CompanionDelegate& desktop, const Json& body) {
  return desktop.rename_pool(pool_id(body), pool_name(body));
}

Reply delete_pool(CompanionDelegate& desktop, const Json& body) {
  return desktop.delete_pool(pool_id(body));
}

const Route kRoutes[] = {
    {"GET", "snapshot", "read", kReadOnly, nullptr, 500},
    {"GET", "personas", "read", kReadOnly, nullptr, 500},
    {"GET", "events", "read", kReadOnly, nullptr, 500},
    {"GET", "skills", "read", kReadOnly, nullptr, 500},
    {"POST", "run", "run", "device cannot run todos", &run_todo, 500},
    {"POST", "stop", "run", "device cannot run todos", &stop_todo, 500},
    {"POST", "proposal", "manage", "device cannot approve commits", &decide_proposal, 500},
    {"POST", "capture", "capture", "device cannot capture", &capture, 500},
    {"POST", "todo/status", "capture", "device cannot edit todos", &update_todo, 500},
    {"POST", "todo/edit", "capture", "device cannot edit entries", &edit_todo_content, 500},
    {"POST", "note/edit", "capture", "device cannot edit entries", &update_note, 500},
    {"POST", "note/status", "capture", "device cannot capture", &set_note_status, 500},
    {"POST", "entry/delete", "capture", "device cannot edit entries", &delete_entry, 500},
    {"POST", "entry/restore", "capture", "device cannot edit entries", &restore_entry, 500},
    {"POST", "attachment/add", "capture", "device cannot attach files", &add_entry_attachments,
     500},
    {"POST", "attachment/update", "capture", "device cannot attach files",
     &update_entry_attachments, 500},
    {"POST", "search", "read", kReadOnly, &search_workspace, 500},
    {"POST", "sessions", "read", kReadOnly, &list_agent_sessions, 500},
    {"POST", "session/messages", "read", kReadOnly, &read_session_messages, 500},
    {"POST", "chat/send", "run", "device cannot start agents", &start_chat_run, 400},
    {"POST", "chat/poll", "read", kReadOnly, &poll_chat_events, 500},
    {"POST", "chat/stop", "run", "device cannot stop agents", &stop_session_chat, 500},
    {"POST", "chat/models", "read", kReadOnly, &get_session_models, 400},
    {"POST", "chat/model", "run", "device cannot switch models", &set_session_model, 400},
    {"POST", "file/get", "read", kReadOnly, nullptr, 500},
    {"POST", "file/prepare", "read", kReadOnly, nullptr, 500},
    {"POST", "file/open", "run", "device cannot open files", nullptr, 500},
    {"POST", "upload", "run", "device cannot upload", nullptr, 500},
    {"POST", "upload/prepare", "run", "device cannot upload", nullptr, 500},
    {"POST", "skill/save", "manage", "device cannot manage skills", &save_skill, 500},
    {"POST", "skill/assign", "manage", "device cannot manage skills", &assign_skill, 500},
    {"POST", "skill/delete", "manage", "device cannot manage skills", &delete_skill, 500},
    {"POST", "persona/read", "read", kReadOnly, &read_pool_persona, 500},
    {"POST", "persona/save", "manage", "device cannot manage personas", &save_pool_persona, 500},
    {"POST", "persona/delete", "manage", "device cannot manage personas", &delete_pool_persona,
     500},
    {"POST", "persona/assign", "manage", "device cannot manage personas", &assign_pool, 500},
    {"POST", "persona/pool/create", "manage", "device cannot manage personas", &create_pool, 500},
    {"POST", "persona/pool/rename", "manage", "device cannot manage personas", &rename_pool, 500},
    {"POST", "persona/pool/delete", "manage", "device cannot manage personas", &delete_pool, 500},
    {"POST", "device/revoke", "manage", "device cannot manage itself", nullptr, 400},
};

}  // namespace

const Route* find_route(std::string_view method, std::string_view below_prefix) {
  for (const Route& r : kRoutes)
    if (method == r.method && below_prefix == r.path) return &r;
  return nullptr;
}

}  // namespace palimar::companion::routes
