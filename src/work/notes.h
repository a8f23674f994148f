#pragma once
// Entries the program writes in its own name (notes, todos typed by the user), edits of
// an entry's text, and the deletion and restore of single entries.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger_entry.h"
#include "store/project.h"

namespace palimar::work {

// Agent "Palimar", source "ruduzered", the text in `summary`; answers the entry with its id.
Result<store::LedgerEntry> append_app_entry(const std::string& project, const std::string& kind,
                                            const std::string& text,
                                            std::vector<store::Attachment> attachments);

Result<store::LedgerEntry> append_note(const std::string& project_id, const std::string& kind,
                                       const std::string& content,
                                       std::vector<store::Attachment> attachments);
Status set_note_status(const std::string& id, bool done);
// Replaces the first matching entry's summary in place; "记录不存在".
Status update_note(const std::string& entry_id, const std::string& content);

std::optional<store::Project> find_project_by_id_or_name(
    const std::vector<store::Project>& projects, const std::string& text);

// Needs the manage capability. The removed entry as the ledger held it, or none.
Result<std::optional<store::LedgerEntry>> delete_entry(const std::string& entry_id);
Status append_restored_entry(const store::LedgerEntry& entry);
// The restore_entry command: like the delete it undoes, it needs the manage capability.
Status restore_entry(const store::LedgerEntry& entry);

OrderedJson ledger_entry_to_value(const store::LedgerEntry& entry);
std::string ledger_entry_to_json(const store::LedgerEntry& entry);

}  // namespace palimar::work
