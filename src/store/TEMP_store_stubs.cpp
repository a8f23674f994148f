// Stand-ins until the store's ledger-entry readers land; removed then.
#include "store/ledger_entry.h"

namespace palimar::store {
Result<LedgerEntry> ledger_entry_from_json(const Json&) { return make_error("not built yet"); }
Result<std::vector<Attachment>> parse_attachments(const Json&) { return make_error("not built yet"); }
}  // namespace palimar::store
