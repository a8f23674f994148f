#include "work/notes.h"

#include "common/text.h"
#include "git/ledger_records.h"
#include "store/ledger.h"
#include "store/permissions.h"
#include "work/inbox.h"
#include "work/todos.h"

namespace palimar::work {
Result<store::LedgerEntry> append_app_entry(const std::string& project, const std::string& kind,
                                            const std::string& text,
                                            std::vector<store::Attachment> attachments) {
  store::LedgerEntry e;
  e.kind = kind;
  e.timestamp = git::now_rfc3339();
  e.project = project;
  e.agent = "Palimar";
  e.summary = text;
  e.attachments = std::move(attachments);
  e.source = "ruduzered";
  auto id = store::append_program_entry(e);
  PALIMAR_TRY(id);
  e.id = std::move(*id);
  return e;
}

Result<store::LedgerEntry> append_note(const std::string& project_id, const std::string& kind,
                                       const std::string& content,
                                       std::vector<store::Attachment> attachments) {
  const std::string text(common::trim(content));
  if (text.empty()) return make_error("内容不能为空");
  std::string project;
  const bool todo = kind == "todo";
  // A quick note may leave the project blank; its entry then has an empty project and no inbox is
  // written.
  if (todo && common::is_blank(project_id)) return make_error("待办需要选择项目");
  if (!common::is_blank(project_id)) {
    auto found = store::find_project(project_id);
    if (!found) return make_error("项目不存在");
    project = found->name;
  }
  auto entry =
      append_app_entry(project, todo ? "todo" : "quick_note", text, std::move(attachments));
  if (!entry) return entry;
  // The entry is in the ledger by now, so a failed inbox write is ignored rather than reported as
  // a note that was not saved.
  if (!project.empty()) (void)write_todo_inbox(project, derive_todos());
  return entry;
}

Status set_note_status(const std::string& id, bool done) {
  store::LedgerEntry e;
  e.kind = "note_update";
  e.timestamp = git::now_rfc3339();
  e.agent = "Palimar";
  e.todo_id = id;
  e.status = done ? "done" : "open";
  auto appended = store::append_program_entry(e);
  PALIMAR_TRY(appended);
  return {};
}

Status update_note(const std::string& entry_id, const std::string& content) {
  bool matched = false;
  auto changed = store::rewrite_ledger([&](const store::LedgerEntry& entry, const Json& line) {
    if (matched || entry.id != entry_id || !line.is_object()) return store::LineDecision{};
    matched = true;
    // Starting from the line's own JSON keeps the value of every member other than the summary.
    Json replacement = line;
    replacement["summary"] = content;
    return store::LineDecision{store::LineAction::kReplace, std::move(replacement)};
  });
  PALIMAR_TRY(changed);
  if (!matched) return make_error("记录不存在");
  return {};
}

std::optional<store::Project> find_project_by_id_or_name(
    const std::vector<store::Project>& projects, const std::string& text) {
  // Without this test an empty text would match the first project that has no alias.
  if (text.empty()) return std::nullopt;
  // List order decides: an earlier project's alias wins over a later project's id.
  for (const auto& p : projects)
    if (p.id == text || p.name == text || p.alias == text) return p;
  return std::nullopt;
}

// The copy has to be taken before the deletion; it is what a caller can later pass to
// restore_entry.
Result<std::optional<store::LedgerEntry>> delete_entry(const std::string& entry_id) {
  PALIMAR_TRY(store::require_permission(store::Capability::kManage));
  std::optional<store::LedgerEntry> copy;
  {
    const auto ledger = store::read_ledger();
    for (const auto& e : *ledger)
      if (e.id == entry_id) {
        copy = e;
        break;
      }
  }
  PALIMAR_TRY(store::delete_ledger_entry(entry_id));
  remove_todo_state(entry_id);
  write_all_todo_inboxes();
  return copy;
}

// Does not check the capability itself; restore_entry is the variant that does.
Status append_restored_entry(const store::LedgerEntry& entry) {
  auto id = store::append_program_entry(entry);
  PALIMAR_TRY(id);
  write_all_todo_inboxes();
  return {};
}

Status restore_entry(const store::LedgerEntry& entry) {
  if (Status s = store::require_permission(store::Capability::kManage); !s) return s;
  return append_restored_entry(entry);
}

OrderedJson ledger_entry_to_value(const store::LedgerEntry& entry) {
  return store::ledger_entry_to_ordered(entry);
}

std::string ledger_entry_to_json(const store::LedgerEntry& entry) {
  return common::dump_json(work::ledger_entry_to_value(entry));
}

}  // namespace palimar::work
