// Ledger lines: one line through the entry reader, and the input as a whole ledger text
// through the whole-file reader. An entry that was read writes back to a line that reads
// as the same entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "store/ledger_entry.h"
#include "store/ledger_file.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto entry = store::ledger_entry_from_text(text)) {
    auto value = store::ledger_entry_to_value(*entry);
    if (!value) std::abort();
    auto back = store::ledger_entry_from_text(common::dump_json(*value));
    if (!back || !(*back == *entry)) std::abort();
  }
  for (const store::LedgerEntry& e : store::detail::parse_ledger_text(text)) {
    // The whole-file reader defaults what a line left out.
    if (e.id.empty() || e.kind.empty()) std::abort();
  }
  return 0;
}
