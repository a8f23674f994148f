// The secret scan over diff text an agent's commits produced, and the status header and
// numstat readers of git's output. A finding always names a rule of the table, and its
// preview never carries more than 96 characters and the ellipsis.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "git/repo_status.h"
#include "git/secret_rules.h"
#include "git/secret_scan.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const git::SecretHit& hit : git::scan_diff_for_secrets(text)) {
    bool known = false;
    for (const git::SecretRule& rule : git::secret_rules()) known = known || rule.name == hit.rule;
    if (!known || hit.line == 0) std::abort();
    if (common::count_code_points(hit.preview) > 97) std::abort();
  }
  (void)git::is_sensitive_file(text);
  (void)git::branch_from_status_header(text.substr(0, text.find('\n')));
  const auto [lines, files] = git::sum_numstat(text);
  if (files < 0) std::abort();
  (void)lines;
  return 0;
}
