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
#include "app/run_reports.h"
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
#include "work/notes.h"
#include "work/proposal_decisions.h"
#include "work/todo_commands.h"
#include "work/todo_runs.h"

namespace palimar::app {
namespace {

using Reply = Result<OrderedJson>;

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
  PALIMAR_TRY(status);
  return ok();
}

Reply capture(const std::string& project, const std::string& kind, const std::string& content,
              const std::vector<std::string>& named) {
  std::vector<store::Attachment> attachments;
  // A file that cannot be read or copied must not cost the user the entry itself: it is
  // left out (the router has refused paths outside the allowed folders).
  std::vector<std::string> paths;
  for (const auto& p : named)
    if (companion::is_allowed_file(p)) paths.push_back(p);
  if (!paths.empty()) {
    if (auto imported = work::import_attachment_files(paths)) attachments = std::move(*imported);
  }
  std::string project_name;
  if (kind != "quick_note" || !common::trim(project).empty()) {
    auto found = work::find_project_by_id_or_name(store::load_projects(), project);
    if (!found) return make_error(ErrorCode::kNotFound, "project not found");
    project_name = found->name;
  }
  auto entry = work::append_app_entry(project_name, kind, content, std::move(attachments));
  PALIMAR_TRY(entry);
  return work::ledger_entry_to_value(*entry);
}

Reply attachment_add(const std::string& entry_id, const std::vector<std::string>& paths) {
  auto imported = work::import_attachment_files(paths);
  PALIMAR_TRY(imported);
  PALIMAR_TRY(work::add_entry_attachments(entry_id, *imported));
  return OrderedJson{{"attachments", attachments_json(*imported)}};
}

Reply attachment_update(const std::string& entry_id, const std::vector<std::string>& keep,
                        const std::vector<std::string>& add) {
  std::vector<store::Attachment> added;
  if (!add.empty()) {
    auto imported = work::import_attachment_files(add);
    PALIMAR_TRY(imported);
    added = std::move(*imported);
  }
  auto list = work::update_entry_attachments(entry_id, keep, added);
  PALIMAR_TRY(list);
  return OrderedJson{{"attachments", attachments_json(*list)}};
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
  PALIMAR_TRY(options);
  return chat::session_model_options_json(*options);
}

class DesktopCompanion final : public companion::CompanionDelegate {
 public:
  DesktopCompanion(std::shared_ptr<const Subsystems> services, inject::ContractWriter& writer,
                   chat::ChatState& chat, AppHandle* app, work::TodoRuns* runs,
                   work::DispatchHost* launches)
      : services_(std::move(services)),
        writer_(writer),
        chat_(chat),
        app_(app),
        runs_(runs),
        launches_(launches) {}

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

  Reply run_todo(const std::string& todo_id, const std::optional<std::string>& agent_id) override {
    if (!app_ || !runs_ || !launches_)
      return make_error(ErrorCode::kNotReady, "desktop is not ready");
    // A phone cannot click through an IDE's window: agents that run in a terminal go first.
    auto started = runs_->run_todo(todo_id, agent_id, true, reports_to(*app_), *launches_);
    PALIMAR_TRY(started);
    return ok_message(*started);
  }

  Reply stop_todo(const std::string& todo_id) override {
    return ok_message(work::stop_todo(todo_id));
  }

  Reply decide_proposal(const std::string& proposal_id, const std::string& action,
                        const std::optional<std::string>& message) override {
    if (!app_) return make_error(ErrorCode::kNotReady, "desktop is not ready");
    // A commit is decided in the main window's name; without it there is no one to act for.
    if (!app_->windows().window("main"))
      return make_error(ErrorCode::kNotReady, std::string(companion::kMainWindowNotReady));
    auto outcome = work::decide_proposal(proposal_id, action, message);
    PALIMAR_TRY(outcome);
    return git::commit_outcome_to_json(*outcome);
  }

  Reply capture(const std::string& project, const std::string& kind, const std::string& content,
                const std::vector<std::string>& attachments) override {
    return app::capture(project, kind, content, attachments);
  }

  Reply update_todo(const std::string& todo_id, const std::string& status) override {
    PALIMAR_TRY(work::update_todo(todo_id, status, std::nullopt));
    return ok_message("待办已改为 " + status);
  }

  Reply edit_todo_content(const std::string& todo_id, const std::string& content) override {
    return from_status(work::edit_todo_content(todo_id, content));
  }

  Reply update_note(const std::string& note_id, const std::string& content) override {
    return from_status(work::update_note(note_id, content));
  }

  Reply set_note_status(const std::string& note_id, bool done) override {
    return from_status(work::set_note_status(note_id, done));
  }

  Reply delete_entry(const std::string& entry_id) override {
    auto removed = work::delete_entry(entry_id);
    PALIMAR_TRY(removed);
    return ok();
  }

  Reply restore_entry(const store::LedgerEntry& entry) override {
    // The desktop command's operation, with its capability check.
    return from_status(work::restore_entry(entry));
  }
  Reply add_entry_attachments(const std::string& entry_id,
                              const std::vector<std::string>& paths) override {
    return attachment_add(entry_id, paths);
  }
  Reply update_entry_attachments(const std::string& entry_id, const std::vector<std::string>& keep,
                                 const std::vector<std::string>& add) override {
    return attachment_update(entry_id, keep, add);
  }

  Reply search_workspace(const std::string& query, std::optional<uint64_t> limit) override {
    try {
      return OrderedJson(agents::search_hits_json(agents::search_workspace(
          query, agents::search_limit(limit), WorkspaceSearchSources(services_))));
    } catch (const std::exception&) {
      return OrderedJson::array();
    }
  }

  Reply list_agent_sessions(bool fresh, uint64_t limit) override {
    const auto sessions = fresh ? agents::list_agent_sessions() : agents::collect_agent_sessions();
    return agents::agent_sessions_json(agents::retain_chat_sessions(sessions, limit));
  }

  Reply read_session_messages(const std::string& agent_id, const std::string& session_id,
                              const std::string& source, uint64_t limit) override {
    auto messages = chat::read_session_messages(agent_id, session_id, source, limit);
    if (!messages) return OrderedJson::array();
    return std::move(*messages);
  }

  Reply start_chat_run(const std::string& agent_id, const std::string& session_id,
                       const std::string& cwd, const std::string& text, const Json& attachments,
                       bool read_only) override {
    auto run = chat::start_remote_chat_run(chat_, app_, agent_id, session_id, cwd, text,
                                           attachments, read_only);
    PALIMAR_TRY(run);
    return OrderedJson{{"runId", *run}};
  }

  Reply poll_chat_events(const std::string& run_id, uint64_t since, uint64_t wait_ms) override {
    return chat::poll_chat_events_json(chat_, run_id, since, wait_ms);
  }

  Reply stop_session_chat(const std::string& run_id) override {
    if (!chat_run_known(chat_, run_id)) return make_error("对话不存在或已结束：" + run_id);
    chat::stop_session_chat(chat_, run_id);
    return ok();
  }

  Reply get_session_models(const std::string& agent_id, const std::string& session_id,
                           const std::string& cwd) override {
    return models_reply(chat::get_session_models(chat_, agent_id, session_id, cwd, app_));
  }

  Reply set_session_model(const std::string& agent_id, const std::string& session_id,
                          const std::string& cwd, const std::string& model) override {
    return models_reply(chat::set_session_model(chat_, agent_id, session_id, cwd, model, app_));
  }

  Reply save_skill(const inject::SkillView& skill) override {
    auto saved = inject::save_skill_and_sync(writer_, skill);
    PALIMAR_TRY(saved);
    return inject::skill_view_to_value(*saved);
  }

  Reply assign_skill(const std::string& skill_id, const std::string& agent_id,
                     bool attached) override {
    auto skill = inject::assign_skill_and_sync(writer_, skill_id, agent_id, attached);
    PALIMAR_TRY(skill);
    return inject::skill_view_to_value(*skill);
  }

  Reply delete_skill(const std::string& skill_id) override {
    return from_status(inject::delete_skill_and_sync(writer_, skill_id));
  }

  Reply read_pool_persona(const std::string& pool_id, const std::string& name) override {
    auto content = inject::read_pool_persona_for_device(pool_id, name);
    PALIMAR_TRY(content);
    return OrderedJson{{"content", *content}};
  }

  Reply save_pool_persona(const std::string& pool_id, const std::string& name,
                          const std::string& content,
                          const std::optional<std::string>& base) override {
    auto file = inject::save_pool_persona_and_sync(writer_, pool_id, name, content, base);
    PALIMAR_TRY(file);
    return inject::file_entry_to_value(*file);
  }

  Reply delete_pool_persona(const std::string& pool_id, const std::string& name) override {
    return from_status(inject::delete_pool_persona_and_sync(writer_, pool_id, name));
  }

  Reply assign_pool(const std::string& agent_id,
                    const std::optional<std::string>& pool_id) override {
    auto views = inject::assign_pool_and_sync(writer_, agent_id, pool_id);
    PALIMAR_TRY(views);
    return OrderedJson{{"pools", inject::pool_views_to_value(*views)}};
  }

  Reply create_pool(const std::string& name) override {
    return pool_reply(inject::create_pool_for_device(name));
  }

  Reply rename_pool(const std::string& pool_id, const std::string& name) override {
    return pool_reply(inject::rename_pool_and_sync(writer_, pool_id, name));
  }

  Reply delete_pool(const std::string& pool_id) override {
    return from_status(inject::delete_pool_and_sync(writer_, pool_id));
  }

 private:
  static Reply pool_reply(const Result<inject::PersonaPoolView>& pool) {
    PALIMAR_TRY(pool);
    return inject::pool_view_to_value(*pool);
  }

  const std::shared_ptr<const Subsystems> services_;
  inject::ContractWriter& writer_;
  chat::ChatState& chat_;
  AppHandle* const app_;
  work::TodoRuns* const runs_;
  work::DispatchHost* const launches_;
};

}  // namespace

std::shared_ptr<companion::CompanionDelegate> make_desktop_companion(
    std::shared_ptr<const Subsystems> services, inject::ContractWriter& writer,
    chat::ChatState& chat, AppHandle* app, work::TodoRuns* runs, work::DispatchHost* launches) {
  return std::make_shared<DesktopCompanion>(std::move(services), writer, chat, app, runs, launches);
}

}  // namespace palimar::app
