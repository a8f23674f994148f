// Stand-ins until the store's readers land; removed then.
#include "store/config.h"
#include "store/ledger_entry.h"

namespace palimar::store {
Result<Config> deserialize_config_arg(const Json&) { return make_error("not built yet"); }
Result<LedgerEntry> ledger_entry_from_json(const Json&) { return make_error("not built yet"); }
Result<std::vector<Attachment>> parse_attachments(const Json&) { return make_error("not built yet"); }
}  // namespace palimar::store
