#include "git/secret_rules.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <memory>

#include "common/text.h"

namespace palimar::git {
namespace {

// Vendor prefixes are the published token formats. The OpenAI rule also takes the
// project, service-account and admin key forms, whose bodies hold "-" and "_".
const std::vector<SecretRule> kRules = {
    {"private-key", R"(-----BEGIN (?:RSA |OPENSSH |EC |DSA |PGP )?PRIVATE KEY)"},
    {"aws-access-key", R"(\bAKIA[0-9A-Z]{16}\b)"},
    {"github-token", R"(\bgh[pousr]_[A-Za-z0-9]{36,}\b)"},
    {"github-pat", R"(\bgithub_pat_[A-Za-z0-9_]{22,}\b)"},
    {"anthropic-key", R"(\bsk-ant-[A-Za-z0-9_\-]{20,}\b)"},
    {"openai-key", R"(\bsk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_\-]{20,}|[A-Za-z0-9]{20,})\b)"},
    {"google-api-key", R"(\bAIza[0-9A-Za-z_\-]{35}\b)"},
    {"slack-token", R"(\bxox[baprs]-[A-Za-z0-9\-]{10,}\b)"},
    {"stripe-key", R"(\bsk_live_[A-Za-z0-9]{10,}\b)"},
    {"generic-secret",
     R"((?i)(?:api[_\-]?key|secret|token|password|passwd|access[_\-]?key)\s*[:=]\s*['"][A-Za-z0-9_\-./+=]{16,}['"])"},
};

struct CompiledRules {
  std::vector<std::unique_ptr<RE2>> patterns;  // null where a pattern failed to compile
  std::vector<size_t> set_to_rule;
  std::unique_ptr<RE2::Set> set;
};

const CompiledRules& compiled() {
  static const CompiledRules rules = [] {
    CompiledRules c;
    RE2::Options options;
    options.set_log_errors(false);
    c.set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    for (size_t i = 0; i < kRules.size(); ++i) {
      auto re = std::make_unique<RE2>(kRules[i].pattern, options);
      if (!re->ok()) {
        c.patterns.push_back(nullptr);
        continue;
      }
      if (c.set->Add(kRules[i].pattern, nullptr) >= 0) c.set_to_rule.push_back(i);
      c.patterns.push_back(std::move(re));
    }
    if (!c.set->Compile()) c.set.reset();
    return c;
  }();
  return rules;
}

std::string cut_preview(const std::string& preview) {
  constexpr size_t kMax = 96;
  if (common::count_code_points(preview) <= kMax) return preview;
  return common::truncate_code_points(preview, kMax) + "…";
}

}  // namespace

const std::vector<SecretRule>& secret_rules() { return kRules; }

std::string mask_secret(std::string_view match) {
  const size_t n = common::count_code_points(match);
  if (n <= 6) return std::string(match);
  return common::truncate_code_points(match, 6) + std::string(std::min<size_t>(n - 6, 24), '*');
}

std::optional<SecretMatch> match_secret_rules(std::string_view line) {
  const CompiledRules& c = compiled();
  // One pass of the combined automaton rules out the common case, a line with no
  // credential shape at all, before any single pattern runs.
  std::vector<bool> matched(c.patterns.size(), c.set == nullptr);
  if (c.set) {
    std::vector<int> hits;
    if (!c.set->Match(line, &hits)) return std::nullopt;
    for (int h : hits) matched[c.set_to_rule[static_cast<size_t>(h)]] = true;
  }
  std::optional<size_t> first;
  for (size_t i = 0; i < c.patterns.size() && !first; ++i)
    if (matched[i] && c.patterns[i] && (c.set || RE2::PartialMatch(line, *c.patterns[i])))
      first = i;
  if (!first) return std::nullopt;
  // Every rule's matches are masked, so a second credential on the same line never shows.
  // Longer matches go first: a key inside a masked assignment is then already hidden.
  std::vector<std::string> found;
  for (size_t i = 0; i < c.patterns.size(); ++i) {
    const auto& re = c.patterns[i];
    if (!re || !matched[i]) continue;
    size_t pos = 0;
    re2::StringPiece m;
    while (pos < line.size() && re->Match(line, pos, line.size(), RE2::UNANCHORED, &m, 1) &&
           !m.empty()) {
      found.emplace_back(m.data(), m.size());
      pos = static_cast<size_t>(m.data() - line.data()) + m.size();
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string preview(line);
  for (const std::string& text : found)
    preview = common::replace_all(preview, text, mask_secret(text));
  return SecretMatch{kRules[*first].name, cut_preview(preview)};
}

bool is_sensitive_file(std::string_view path) {
  const std::string lower = common::to_lower(path);
  const size_t slash = lower.find_last_of("/\\");
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(lower)
                                    : std::string_view(lower).substr(slash + 1);
  if (name == ".env") return true;
  if (name.starts_with(".env.")) {
    return name != ".env.sample" && name != ".env.example" && name != ".env.template" &&
           name != ".env.local.example";
  }
  for (std::string_view ext : {".pem", ".key", ".p12", ".pfx", ".keystore"})
    if (name.ends_with(ext)) return true;
  return name == "id_rsa" || name == "id_ed25519";
}

}  // namespace palimar::git
