#include "git/secret_rules.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "common/text.h"

namespace palimar::git {
namespace {

// Vendor prefixes are the published token formats. The OpenAI rule also takes the
// project, service-account and admin key forms, whose bodies hold "-" and "_".
// may_match_a_rule() below holds a hand-written necessary condition for each of these
// shapes: a rule changed here needs its shape changed there too.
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

// Almost every line of a diff holds no credential at all, and asking RE2 about each of them
// costs more in per-call overhead than in matching. This test is a necessary condition of
// every rule: it may pass a line no rule matches (RE2 then decides), but never rejects one a
// rule matches. It looks for one byte each rule's match must contain and checks the literal
// and the length of the run of body characters around it; word boundaries and exact
// lengths are left to RE2.

enum ByteClass : uint8_t {
  kUpperDigit = 1 << 0,    // [0-9A-Z]
  kAlnum = 1 << 1,         // [0-9A-Za-z]
  kWord = 1 << 2,          // [0-9A-Za-z_]
  kAlnumDash = 1 << 3,     // [0-9A-Za-z-]
  kWordDash = 1 << 4,      // [0-9A-Za-z_-]
  kAssignedBody = 1 << 5,  // the generic rule's quoted body, and any non-ASCII byte
  kSpace = 1 << 6,         // RE2's \s, and \v
  kKeywordEnd = 1 << 7,    // the last letter of a generic keyword, and any non-ASCII byte
};

// Non-ASCII bytes count as body and keyword letters because the generic rule is
// case-insensitive, and RE2 folds "s" and "k" with the long s and the Kelvin sign.
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool alnum = digit || upper || lower;
    uint8_t v = 0;
    if (digit || upper) v |= kUpperDigit;
    if (alnum) v |= kAlnum;
    if (alnum || c == '_') v |= kWord;
    if (alnum || c == '-') v |= kAlnumDash;
    if (alnum || c == '_' || c == '-') v |= kWordDash;
    if (alnum || c == '_' || c == '-' || c == '.' || c == '/' || c == '+' || c == '=' || c >= 0x80)
      v |= kAssignedBody;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') v |= kSpace;
    if (c == 'd' || c == 'n' || c == 't' || c == 'y' || c == 'D' || c == 'N' || c == 'T' ||
        c == 'Y' || c >= 0x80)
      v |= kKeywordEnd;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}();

// One byte of each shape's literal, picked for being rare in source text: "G" of the key
// header, "K" of AKIA, "z" of AIza, "g" of gh and github_pat_, "k" of sk- and sk_live_, "x"
// of xox, and the opening quote of the generic rule.
constexpr std::array<bool, 256> kAnchors = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'G', 'K', 'z', 'g', 'k', 'x', '"', '\''}) t[c] = true;
  return t;
}();

uint8_t byte_class(std::string_view s, size_t i) {
  return kByteClasses[static_cast<unsigned char>(s[i])];
}

bool char_at(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

bool has_at(std::string_view s, size_t pos, std::string_view literal) {
  return pos <= s.size() && s.substr(pos).starts_with(literal);
}

bool one_of_at(std::string_view s, size_t pos, std::string_view chars) {
  return pos < s.size() && chars.find(s[pos]) != std::string_view::npos;
}

bool run_at_least(std::string_view s, size_t pos, uint8_t cls, size_t count) {
  if (pos > s.size() || s.size() - pos < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!(byte_class(s, pos + i) & cls)) return false;
  return true;
}

// keyword \s* [:=] \s* quote body{16,} quote, seen from the opening quote at `quote`.
bool assignment_around(std::string_view s, size_t quote) {
  size_t j = quote;
  while (j > 0 && (byte_class(s, j - 1) & kSpace)) --j;
  if (j == 0 || (s[j - 1] != ':' && s[j - 1] != '=')) return false;
  --j;
  while (j > 0 && (byte_class(s, j - 1) & kSpace)) --j;
  if (j == 0 || !(byte_class(s, j - 1) & kKeywordEnd)) return false;
  size_t end = quote + 1;
  while (end < s.size() && (byte_class(s, end) & kAssignedBody)) ++end;
  return end - (quote + 1) >= 16 && one_of_at(s, end, "'\"");
}

// s[i] is one of kAnchors.
bool shape_at(std::string_view s, size_t i) {
  switch (s[i]) {
    case 'G':
      return i >= 7 && has_at(s, i - 7, "-----BEGIN ");
    case 'K':
      return i >= 1 && s[i - 1] == 'A' && char_at(s, i + 1, 'I') && char_at(s, i + 2, 'A') &&
             run_at_least(s, i + 3, kUpperDigit, 16);
    case 'z':
      return i >= 2 && has_at(s, i - 2, "AIza") && run_at_least(s, i + 2, kWordDash, 35);
    case 'g':
      if (char_at(s, i + 1, 'h'))
        return one_of_at(s, i + 2, "pousr") && char_at(s, i + 3, '_') &&
               run_at_least(s, i + 4, kAlnum, 36);
      return has_at(s, i, "github_pat_") && run_at_least(s, i + 11, kWord, 22);
    case 'k':
      if (i == 0 || s[i - 1] != 's') return false;
      if (char_at(s, i + 1, '-')) return run_at_least(s, i + 2, kWordDash, 20);
      return has_at(s, i - 1, "sk_live_") && run_at_least(s, i + 7, kAlnum, 10);
    case 'x':
      return char_at(s, i + 1, 'o') && char_at(s, i + 2, 'x') && one_of_at(s, i + 3, "baprs") &&
             char_at(s, i + 4, '-') && run_at_least(s, i + 5, kAlnumDash, 10);
    default:
      return assignment_around(s, i);
  }
}

bool may_match_a_rule(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  for (size_t i = 0; i < line.size(); ++i)
    if (kAnchors[p[i]] && shape_at(line, i)) return true;
  return false;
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
  if (!may_match_a_rule(line)) return std::nullopt;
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
