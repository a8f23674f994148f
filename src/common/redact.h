#pragma once
// The one definition of what a secret looks like in text that leaves the program's hands:
// log records, the diagnostics bundle and the texts injected into agents' files. Every
// consumer masks with the same shapes; only the marker that replaces a match is theirs.

#include <string>
#include <string_view>

namespace palimar::common {

// Replaces every match of the secret shapes, scanning from the start (leftmost match,
// then the first shape that matches there), by `marker`. The shapes, case-insensitive and
// without word boundaries: GitHub fine-grained ("github_pat_") and classic ("ghp_",
// "gho_", "ghu_", "ghs_", "ghr_") tokens, Anthropic keys ("sk-ant-"), OpenAI project,
// service-account and admin keys ("sk-proj-", "sk-svcacct-", "sk-admin-") and plain
// secret keys ("sk-"), Stripe live secret keys ("sk_live_"), AWS access key ids ("AKIA")
// and Slack tokens ("xoxb-" and the other four kinds).
std::string redact_secrets(std::string_view text, std::string_view marker);

}  // namespace palimar::common
