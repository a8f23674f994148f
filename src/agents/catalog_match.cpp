/*
 * Scores catalogue entries against a normalized name and picks the highest. Longer matches earn
 * more, exact names get a bonus of 3 and commands one of 2, so a specific entry beats a shorter
 * one contained in it.
 */
#include "agents/catalog_match.h"

#include <array>

#include "agents/name_vocabulary.h"
#include "common/text.h"

namespace palimar::agents {

namespace {

constexpr std::array<std::string_view, 23> kGenericNameWords = {
    "cn",     "ai",     "cli",     "app",     "ide",      "dev",      "x64",       "code",
    "tool",   "beta",   "build",   "tools",   "global",   "editor",   "studio",    "cowork",
    "coding", "stable", "desktop", "preview", "terminal", "official", "assistant",
};

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty remainder counts as generic.
bool all_generic(std::string_view words) {
  for (auto w : split_words(words)) {
    if (is_distinctive_word(w)) return false;
  }
  return true;
}

// Lengths are in code points, not bytes: "豆包" counts as 2 rather than 6, and so falls under the
// rules for short names.
size_t chars(std::string_view s) { return common::count_code_points(s); }

}  // namespace

bool is_distinctive_word(std::string_view word) {
  for (auto g : kGenericNameWords) {
    if (g == word) return false;
  }
  return true;
}

size_t catalog_match_score(const CatalogAgent& entry, std::string_view q) {
  size_t s = 0;
  const std::string n = normalize_agent_name(entry.name);
  const size_t n_len = chars(n);
  const size_t q_len = chars(q);
  if (n == q) s = n_len + 3;
  // Padding with spaces makes the search match whole words. For "trae cn", an entry normalized to
  // "trae" scores 4, while one normalized to "trae cn" scores 7 + 3 = 10. Names of three
  // characters or fewer must match exactly.
  if (n_len > 3) {
    std::string padded_q = " " + std::string(q) + " ";
    std::string padded_n = " " + n + " ";
    if (padded_q.find(padded_n) != std::string::npos) s = std::max(s, n_len);
  }
  // The reverse case: the found name is the start of the entry's name and the rest is generic, as
  // with "kimi" against "kimi code", which scores 4.
  if (q_len > 3) {
    std::string prefix = std::string(q) + " ";
    if (n.starts_with(prefix) && all_generic(std::string_view(n).substr(prefix.size())))
      s = std::max(s, q_len);
  }
  const auto q_words = split_words(q);
  for (const auto& command : entry.commands) {
    const std::string c = normalize_agent_name(command);
    if (c.empty()) continue;
    const size_t c_len = chars(c);
    bool counts = false;
    // A longer command may have only generic words before or after it: "kimi" matches "kimi
    // desktop" and scores 4 + 2 = 6. A short command must be a whole word of the name, wherever it
    // stands.
    if (c_len > 3) {
      if (c == q) {
        counts = true;
      } else if (q.starts_with(c + " ") && all_generic(q.substr(c.size() + 1))) {
        counts = true;
      } else if (q.ends_with(" " + c) && all_generic(q.substr(0, q.size() - c.size() - 1))) {
        counts = true;
      }
    } else {
      for (auto w : q_words) {
        if (w == c) counts = true;
      }
    }
    if (counts) s = std::max(s, c_len + 2);
  }
  return s;
}

std::optional<size_t> match_catalog_agent(std::string_view name,
                                          const std::vector<CatalogAgent>& catalog) {
  const std::string q = normalize_agent_name(name);
  if (q.empty()) return std::nullopt;
  std::optional<size_t> best;
  size_t best_score = 0;
  for (size_t i = 0; i < catalog.size(); ++i) {
    size_t s = catalog_match_score(catalog[i], q);
    // Starting from zero with a strict comparison leaves entries that score 0 unchosen.
    if (s > best_score) {
      best_score = s;
      best = i;
    }
  }
  return best;
}

}  // namespace palimar::agents
