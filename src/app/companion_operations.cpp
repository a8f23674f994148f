#include "app/companion_operations.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_commands.h"
#include "agents/agent_detection.h"
#include "agents/global_search.h"
#include "agents/sessions_list.h"
#include "agents/sessions_record.h"
#include "app/builtin_handlers.h"
#include "app/open_paths.h"
#include "app/snapshot.h"
#include "app/subsystems.h"
#include "chat/chat_api.h"
#include "chat/chat_state.h"
#include "chat/session_models.h"
#include "common/text.h"
#include "companion/delegate.h"
#include "companion/server.h"
#include "git/guarded_push.h"
#include "inject/persona_pools.h"
#include "inject/pool_commands.h"
#include "inject/skill_commands.h"
#include "inject/skill_library.h"
#include "store/ledger_entry.h"
#include "store/project.h"
#include "work/attachments.h"
#include "work/dispatch.h"
#include "work/notes.h"
#include "work/proposal_decisions.h"
#include "work/todo_commands.h"

namespace palimar::app {
namespace {

using Reply = Result<OrderedJson>;

// The router has already checked every required parameter; these only read them.
const Json* param(const Json& body, std::initializer_list<const char*> names) {
  if (!body.is_object()) return nullptr;
  for (const char* name : names)
    if (auto it = body.find(name); it != body.end()) return &*it;
  return nullptr;
}

std::string text(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const Json& body, const char* name) {
  const Json* v = param(body, {name});
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool flag(const Json& body, const char* name) {
  const Json* v = param(body, {name});
  return !(v && v->is_boolean() && !v->get<bool>());
}

bool strict_flag(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_boolean() && v->get<bool>();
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

std::vector<std::string> path_list(const Json& body, const char* name) {
  const Json* v = param(body, {name});
  return v ? work::attachment_paths_from_value(*v) : std::vector<std::string>{};
}

OrderedJson ok() { return OrderedJson{{"ok", true}}; }

OrderedJson ok_message(const std::string& message) {
  return OrderedJson{{"message", message}, {"ok", true}};
}

OrderedJson attachments_json(const std::vector<store::Attachment>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& a : list) out.push_back(store::attachment_to_ordered(a));
  return out;
}

Reply from_status(const Status& status) {
  if (!status) return make_error(status.error());
  return ok();
}

Reply capture(const Json& body) {
  const std::string project = text(body, {"project_id", "projectId", "project"});
  const std::string kind = text(body, {"kind"}) == "quick_note" ? "quick_note" : "todo";
  const std::string content(common::trim(text(body, {"content"})));
  std::vector<store::Attachment> attachments;
  // A file that cannot be read or copied must not cost the user the entry itself: it is
  // left out (the router has refused paths outside the allowed folders).
  std::vector<std::string> paths;
  for (auto& p : path_list(body, "attachments"))
    if (companion::is_allowed_file(p)) paths.push_back(std::move(p));
  if (!paths.empty()) {
    if (auto imported = work::import_attachment_files(paths)) attachments = std::move(*imported);
  }
  std::string project_name;
  if (kind != "quick_note" || !common::trim(project).empty()) {
    auto found = work::find_project_by_id_or_name(store::load_projects(), project);
    if (!found) return make_error("project not found");
    project_name = found->name;
  }
  auto entry = work::append_app_entry(project_name, kind, content, std::move(attachments));
  if (!entry) return make_error(entry.error());
  return work::ledger_entry_to_value(*entry);
}

Reply restore(const Json& body) {
  const Json& value = body.is_object() && body.contains("entry") ? body["entry"] : body;
  auto entry = store::ledger_entry_from_json(value);
  if (!entry) return make_error(entry.error());
  // The desktop command's operation, with its capability check.
  return from_status(work::restore_entry(*entry));
}

Reply attachment_add(const Json& body) {
  auto imported = work::import_attachment_files(path_list(body, "attachments"));
  if (!imported) return make_error(imported.error());
  if (Status added = work::add_entry_attachments(text(body, {"entryId", "entry_id"}), *imported);
      !added)
    return make_error(added.error());
  return OrderedJson{{"attachments", attachments_json(*imported)}};
}

Reply attachment_update(const Json& body) {
  std::vector<store::Attachment> added;
  if (auto paths = path_list(body, "add"); !paths.empty()) {
    auto imported = work::import_attachment_files(paths);
    if (!imported) return make_error(imported.error());
    added = std::move(*imported);
  }
  auto list = work::update_entry_attachments(text(body, {"entryId", "entry_id"}),
                                             path_list(body, "keep"), added);
  if (!list) return make_error(list.error());
  return OrderedJson{{"attachments", attachments_json(*list)}};
}

work::RunReports reports_to(AppHandle* app) {
  if (!app) return {};
  return {[app](std::string_view name, const OrderedJson& payload) { app->emit(name, payload); },
          [app](const std::string& title, const std::string& body) { app->notify(title, body); }};
}

// A run the phone may stop: one still registered, or one it started and can poll.
bool chat_run_known(chat::ChatState& chat, const std::string& run_id) {
  {
    std::lock_guard lock(chat.runs.runs_mutex);
    if (chat.runs.runs.contains(run_id)) return true;
  }
  return chat::has_remote_run_buffer(chat, run_id);
}

Reply models_reply(const Result<chat::SessionModelOptions>& options) {
  if (!options) return make_error(options.error());
  return chat::session_model_options_json(*options);
}

class DesktopCompanion final : public companion::CompanionDelegate {
 public:
  DesktopCompanion(std::shared_ptr<const Subsystems> services, inject::ContractWriter& writer,
                   chat::ChatState& chat, AppHandle* app)
      : services_(std::move(services)), writer_(writer), chat_(chat), app_(app) {}

  Reply snapshot() override { return build_snapshot(*services_); }

  OrderedJson personas() override {
    OrderedJson agents = OrderedJson::array();
    for (const auto& agent : agents::detect_agents()) {
      const OrderedJson full = agents::detected_agent_to_json(agent);
      OrderedJson small;
      for (const char* key : {"id", "name", "installed", "category"})
        if (full.contains(key)) small[key] = full[key];
      agents.push_back(std::move(small));
    }
    OrderedJson reply;
    reply["agents"] = std::move(agents);
    reply["pools"] = inject::pool_views_to_value(inject::list_pool_views());
    return reply;
  }

  OrderedJson skills() override { return inject::skills_snapshot_value(); }

  Status open_file(const std::string& path) override {
    std::vector<std::filesystem::path> projects;
    for (const auto& project : store::load_projects()) projects.emplace_back(project.path);
    return open_path(path, projects);
  }

  Reply run_todo(const Json& body) override {
    if (!app_) return make_error("desktop is not ready");
    const std::string agent(common::trim(text(body, {"agent_id", "agentId"})));
    // A phone cannot click through an IDE's window: agents that run in a terminal go first.
    auto started =
        work::run_todo(todo_id(body), agent.empty() ? std::nullopt : std::optional(agent), true,
                       reports_to(app_), services_->dispatch_hooks());
    if (!started) return make_error(started.error());
    return ok_message(*started);
  }

  Reply stop_todo(const Json& body) override { return ok_message(work::stop_todo(todo_id(body))); }

  Reply decide_proposal(const Json& body) override {
    if (!app_) return make_error("desktop is not ready");
    // A commit is decided in the main window's name; without it there is no one to act for.
    if (!app_->windows().window("main"))
      return make_error(std::string(companion::kMainWindowNotReady));
    const Json* a = param(body, {"action"});
    const std::string action = a && a->is_string() ? a->get<std::string>() : "approve";
    auto outcome = work::decide_proposal(text(body, {"proposal_id", "proposalId"}), action,
                                         optional_text(body, "message"));
    if (!outcome) return make_error(outcome.error());
    return git::commit_outcome_to_json(*outcome);
  }

  Reply capture(const Json& body) override { return app::capture(body); }

  Reply update_todo(const Json& body) override {
    const std::string status = text(body, {"status"});
    if (Status s = work::update_todo(todo_id(body), status, std::nullopt); !s)
      return make_error(s.error());
    return ok_message("待办已改为 " + status);
  }

  Reply edit_todo_content(const Json& body) override {
    return from_status(
        work::edit_todo_content(todo_id(body), std::string(common::trim(text(body, {"content"})))));
  }

  Reply update_note(const Json& body) override {
    return from_status(
        work::update_note(note_id(body), std::string(common::trim(text(body, {"content"})))));
  }

  Reply set_note_status(const Json& body) override {
    return from_status(work::set_note_status(note_id(body), flag(body, "done")));
  }

  Reply delete_entry(const Json& body) override {
    auto removed = work::delete_entry(text(body, {"entry_id", "entryId"}));
    if (!removed) return make_error(removed.error());
    return ok();
  }

  Reply restore_entry(const Json& body) override { return restore(body); }
  Reply add_entry_attachments(const Json& body) override { return attachment_add(body); }
  Reply update_entry_attachments(const Json& body) override { return attachment_update(body); }

  Reply search_workspace(const Json& body) override {
    const auto q = body.find("query");
    const std::string query = q != body.end() && q->is_string() ? q->get<std::string>() : "";
    const auto l = body.find("limit");
    const std::optional<uint64_t> limit = l != body.end() && l->is_number_unsigned()
                                              ? std::optional(l->get<uint64_t>())
                                              : std::nullopt;
    try {
      return OrderedJson(agents::search_hits_json(agents::search_workspace(
          query, agents::search_limit(limit), workspace_search_sources(services_))));
    } catch (const std::exception&) {
      return OrderedJson::array();
    }
  }

  Reply list_agent_sessions(const Json& body) override {
    const auto sessions = strict_flag(body, {"fresh"}) ? agents::list_agent_sessions()
                                                       : agents::collect_agent_sessions();
    return agents::agent_sessions_json(
        agents::retain_chat_sessions(sessions, count(body, "limit", 200, 60)));
  }

  Reply read_session_messages(const Json& body) override {
    auto messages = chat::read_session_messages(
        agent_id(body), session_id(body), text(body, {"source"}), count(body, "limit", 2000, 300));
    if (!messages) return OrderedJson::array();
    return std::move(*messages);
  }

  Reply start_chat_run(const Json& body) override {
    const Json* items = param(body, {"attachments"});
    auto run = chat::start_remote_chat_run(
        chat_, app_, agent_id(body), session_id(body), text(body, {"cwd"}), text(body, {"text"}),
        items ? *items : Json::array(), strict_flag(body, {"readOnly", "read_only"}));
    if (!run) return make_error(run.error());
    return OrderedJson{{"runId", *run}};
  }

  Reply poll_chat_events(const Json& body) override {
    return chat::poll_chat_events_json(chat_, run_id(body), non_negative(body, {"since"}),
                                       non_negative(body, {"waitMs", "wait_ms"}));
  }

  Reply stop_session_chat(const Json& body) override {
    const std::string run = run_id(body);
    if (!chat_run_known(chat_, run)) return make_error("对话不存在或已结束：" + run);
    chat::stop_session_chat(chat_, run);
    return ok();
  }

  Reply get_session_models(const Json& body) override {
    return models_reply(chat::get_session_models(chat_, agent_id(body), session_id(body),
                                                 text(body, {"cwd"}), app_));
  }

  Reply set_session_model(const Json& body) override {
    return models_reply(chat::set_session_model(chat_, agent_id(body), session_id(body),
                                                text(body, {"cwd"}), text(body, {"model"}), app_));
  }

  Reply save_skill(const Json& body) override {
    auto skill = inject::parse_skill_view(body);
    if (!skill) return make_error(skill.error());
    auto saved = inject::save_skill_and_sync(writer_, *skill);
    if (!saved) return make_error(saved.error());
    return inject::skill_view_to_value(*saved);
  }

  Reply assign_skill(const Json& body) override {
    auto skill = inject::assign_skill_and_sync(
        writer_, skill_id(body), text(body, {"agent_id", "agentId"}), flag(body, "attached"));
    if (!skill) return make_error(skill.error());
    return inject::skill_view_to_value(*skill);
  }

  Reply delete_skill(const Json& body) override {
    return from_status(inject::delete_skill_and_sync(writer_, skill_id(body)));
  }

  Reply read_pool_persona(const Json& body) override {
    auto content = inject::read_pool_persona_for_device(pool_id(body), pool_name(body));
    if (!content) return make_error(content.error());
    return OrderedJson{{"content", *content}};
  }

  Reply save_pool_persona(const Json& body) override {
    auto file =
        inject::save_pool_persona_and_sync(writer_, pool_id(body), pool_name(body),
                                           text(body, {"content"}), optional_text(body, "base"));
    if (!file) return make_error(file.error());
    return inject::file_entry_to_value(*file);
  }

  Reply delete_pool_persona(const Json& body) override {
    return from_status(
        inject::delete_pool_persona_and_sync(writer_, pool_id(body), pool_name(body)));
  }

  Reply assign_pool(const Json& body) override {
    const Json* p = param(body, {"pool_id", "poolId"});
    const std::optional<std::string> pool =
        p && p->is_string() ? std::optional(p->get<std::string>()) : std::nullopt;
    auto views = inject::assign_pool_and_sync(writer_, text(body, {"agent_id", "agentId"}), pool);
    if (!views) return make_error(views.error());
    return OrderedJson{{"pools", inject::pool_views_to_value(*views)}};
  }

  Reply create_pool(const Json& body) override {
    return pool_reply(inject::create_pool_for_device(pool_name(body)));
  }

  Reply rename_pool(const Json& body) override {
    return pool_reply(inject::rename_pool_and_sync(writer_, pool_id(body), pool_name(body)));
  }

  Reply delete_pool(const Json& body) override {
    return from_status(inject::delete_pool_and_sync(writer_, pool_id(body)));
  }

 private:
  static std::string todo_id(const Json& body) { return text(body, {"todo_id", "todoId"}); }
  static std::string note_id(const Json& body) { return text(body, {"note_id", "noteId"}); }
  static std::string agent_id(const Json& body) { return text(body, {"agentId", "agent_id"}); }
  static std::string session_id(const Json& body) {
    return text(body, {"sessionId", "session_id"});
  }
  static std::string run_id(const Json& body) { return text(body, {"runId", "run_id"}); }
  static std::string skill_id(const Json& body) { return text(body, {"skill_id", "skillId"}); }
  static std::string pool_id(const Json& body) { return text(body, {"pool_id", "poolId"}); }
  static std::string pool_name(const Json& body) { return text(body, {"name"}); }

  static Reply pool_reply(const Result<inject::PersonaPoolView>& pool) {
    if (!pool) return make_error(pool.error());
    return inject::pool_view_to_value(*pool);
  }

  const std::shared_ptr<const Subsystems> services_;
  inject::ContractWriter& writer_;
  chat::ChatState& chat_;
  AppHandle* const app_;
};

}  // namespace

std::shared_ptr<companion::CompanionDelegate> make_desktop_companion(
    std::shared_ptr<const Subsystems> services, inject::ContractWriter& writer,
    chat::ChatState& chat, AppHandle* app) {
  return std::make_shared<DesktopCompanion>(std::move(services), writer, chat, app);
}

}  // namespace palimar::app
