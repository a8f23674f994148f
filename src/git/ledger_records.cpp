#include "git/ledger_records.h"

#include "common/clock.h"
#include "common/time.h"
#include "store/ledger.h"

namespace palimar::git {

std::string now_rfc3339() { return common::format_rfc3339_local(common::clock().now()); }

Status record_security_event(std::string_view project_name, std::string_view summary,
                             std::string_view detail) {
  store::LedgerEntry entry;
  entry.kind = "security_event";
  entry.timestamp = now_rfc3339();
  entry.project = std::string(project_name);
  entry.agent = "Palimar";
  entry.summary = std::string(summary);
  entry.content = std::string(detail);
  auto id = store::append_program_entry(std::move(entry));
  PALIMAR_TRY(id);
  return {};
}

}  // namespace palimar::git
