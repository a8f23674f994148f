// Commands of work tracking: todos, notes and single-entry edits.
#include "app/builtin_handlers.h"
#include "app/run_reports.h"
#include "app/subsystems.h"
#include "work/attachments.h"
#include "work/executor.h"
#include "work/notes.h"
#include "work/proposal_decisions.h"
#include "work/todo_commands.h"
#include "work/todo_runs.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

OrderedJson attachments_json(const std::vector<store::Attachment>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& a : list) out.push_back(store::attachment_to_ordered(a));
  return out;
}

// Runs report to every window and to the desktop, long after the command has answered.
OrderedJson entry_or_null(const std::optional<store::LedgerEntry>& entry) {
  return entry ? work::ledger_entry_to_value(*entry) : OrderedJson(nullptr);
}

}  // namespace

void register_work_handlers(HandlerRegistry& r, work::TodoRuns& runs,
                            work::DispatchHost& launches) {
  using Ctx = const CommandContext&;
  r.add("update_todo",
        [](Ctx, std::string id, std::string status, std::optional<std::string> content) {
          return work::update_todo(id, status, content);
        });
  r.add("edit_todo_content", [](Ctx, std::string id, std::string content) {
    return work::edit_todo_content(id, content);
  });
  r.add("delete_todo", [](Ctx, std::string id) -> Result<OrderedJson> {
    auto removed = work::delete_todo_records(id);
    PALIMAR_TRY(removed);
    return entry_or_null(*removed);
  });
  r.add("cleanup_todos", [](Ctx, std::string status) { return work::cleanup_todos(status); });
  r.add("set_todo_dependencies", [](Ctx, std::string todo_id, std::vector<std::string> depends_on) {
    return work::set_todo_dependencies(todo_id, depends_on);
  });
  r.add("retry_todo", [](Ctx, std::string todo_id) { return work::retry_todo(todo_id); });
  r.add("retry_failed_todos", [](Ctx, std::optional<uint32_t> max_attempts) {
    return work::retry_failed_todos(max_attempts);
  });

  r.add("append_note",
        [](Ctx, std::string project_id, std::string kind, std::string content,
           std::optional<std::vector<store::Attachment>> attachments) -> Result<OrderedJson> {
          auto entry = work::append_note(project_id, kind, content,
                                         attachments.value_or(std::vector<store::Attachment>{}));
          PALIMAR_TRY(entry);
          return work::ledger_entry_to_value(*entry);
        });
  r.add("set_note_status",
        [](Ctx, std::string id, bool done) { return work::set_note_status(id, done); });
  r.add("update_note", [](Ctx, std::string entry_id, std::string content) {
    return work::update_note(entry_id, content);
  });
  r.add("delete_entry", [](Ctx, std::string entry_id) -> Result<OrderedJson> {
    auto removed = work::delete_entry(entry_id);
    PALIMAR_TRY(removed);
    return entry_or_null(*removed);
  });
  r.add("decide_proposal",
        [](Ctx, std::string proposal_id, std::string action,
           std::optional<std::string> message) -> Result<OrderedJson> {
          auto outcome = work::decide_proposal(proposal_id, action, message);
          PALIMAR_TRY(outcome);
          return git::commit_outcome_to_json(*outcome);
        });
  r.add("send_proposal_to_agent",
        [&runs, &launches](Ctx ctx, std::string proposal_id,
                           std::optional<std::string> requirement) -> Result<OrderedJson> {
          auto outcome = work::send_proposal_to_agent(proposal_id, requirement, runs,
                                                      reports_to(ctx.app), launches);
          PALIMAR_TRY(outcome);
          return git::commit_outcome_to_json(*outcome);
        });
  r.add("reject_superseded_proposals", [](Ctx) { return work::reject_superseded_proposals(); });

  r.add("import_attachments", [](Ctx, std::vector<std::string> paths) -> Result<OrderedJson> {
    auto list = work::import_attachment_files(paths);
    PALIMAR_TRY(list);
    return attachments_json(*list);
  });
  r.add("import_attachment_data",
        [](Ctx, std::string name, std::optional<std::string> mime,
           std::string data) -> Result<OrderedJson> {
          auto a = work::import_attachment_data(name, mime, data);
          PALIMAR_TRY(a);
          return store::attachment_to_ordered(*a);
        });
  r.add("add_entry_attachments",
        [](Ctx, std::string entry_id, std::vector<std::string> paths) -> Result<OrderedJson> {
          auto list = work::import_attachment_files(paths);
          PALIMAR_TRY(list);
          PALIMAR_TRY(work::add_entry_attachments(entry_id, *list));
          return attachments_json(*list);
        });
  r.add("update_entry_attachments",
        [](Ctx, std::string entry_id, std::vector<std::string> keep,
           std::vector<std::string> add) -> Result<OrderedJson> {
          std::vector<store::Attachment> imported;
          if (!add.empty()) {
            auto list = work::import_attachment_files(add);
            PALIMAR_TRY(list);
            imported = std::move(*list);
          }
          auto result = work::update_entry_attachments(entry_id, keep, imported);
          PALIMAR_TRY(result);
          return attachments_json(*result);
        });
  r.add("entry_attachments", [](Ctx, std::string entry_id) {
    return attachments_json(work::entry_attachments(entry_id));
  });

  r.add("preview_todo_agent", [&launches](Ctx, std::string todo_id) {
    return work::describe_todo_executor(todo_id, launches.executors());
  });

  r.add("run_todo",
        [&runs, &launches](Ctx ctx, std::string todo_id, std::optional<std::string> agent_id) {
          return runs.run_todo(todo_id, agent_id, false, reports_to(ctx.app), launches);
        });
  r.add("stop_todo", [](Ctx, std::string todo_id) { return work::stop_todo(todo_id); });

  r.add("restore_entry", [](Ctx, store::LedgerEntry entry) { return work::restore_entry(entry); });
}

}  // namespace palimar::app
