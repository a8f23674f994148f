// The secret scan over diff text an agent's commits produced, and the status header and
// numstat readers of git's output. A finding always names a rule of the table, and its
// preview never carries more than 96 characters and the ellipsis. Each line's answer is the
// one the bare patterns give: the quick test in front of them never hides a match.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "git/repo_status.h"
#include "git/secret_rules.h"
#include "git/secret_scan.h"

using namespace palimar;

namespace {

bool bare_patterns_match(std::string_view line) {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    RE2::Options options;
    options.set_log_errors(false);
    for (const git::SecretRule& rule : git::secret_rules())
      out.push_back(std::make_unique<RE2>(rule.pattern, options));
    return out;
  }();
  for (const auto& re : patterns)
    if (re->ok() && RE2::PartialMatch(line, *re)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const git::SecretHit& hit : git::scan_diff_for_secrets(text)) {
    bool known = false;
    for (const git::SecretRule& rule : git::secret_rules()) known = known || rule.name == hit.rule;
    if (!known || hit.line == 0) std::abort();
    if (common::count_code_points(hit.preview) > 97) std::abort();
  }
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (git::match_secret_rules(line).has_value() != bare_patterns_match(line)) std::abort();
    start = end + 1;
  }
  (void)git::is_sensitive_file(text);
  (void)git::branch_from_status_header(text.substr(0, text.find('\n')));
  const auto [lines, files] = git::sum_numstat(text);
  if (files < 0) std::abort();
  (void)lines;
  return 0;
}
