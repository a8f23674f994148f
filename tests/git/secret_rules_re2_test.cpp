// The line test in front of RE2 must never drop a line a rule matches. These cases hold
// every rule's answer against the patterns run on their own, without anything in front.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "git/secret_rules.h"
#include "git/secret_scan.h"

namespace palimar::git {
namespace {

// The first rule whose pattern matches anywhere in the line, RE2 alone.
class PlainRules {
 public:
  PlainRules() {
    for (const SecretRule& rule : secret_rules()) {
      patterns_.push_back(std::make_unique<RE2>(rule.pattern));
      EXPECT_TRUE(patterns_.back()->ok()) << rule.name;
    }
  }
  std::optional<std::string> first(const std::string& line) const {
    for (size_t i = 0; i < patterns_.size(); ++i)
      if (RE2::PartialMatch(line, *patterns_[i])) return secret_rules()[i].name;
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<RE2>> patterns_;
};

std::optional<std::string> rule_of(const std::string& line) {
  auto m = match_secret_rules(line);
  if (!m) return std::nullopt;
  return m->rule;
}

std::string rep(char c, size_t n) { return std::string(n, c); }

// Pieces are joined at run time so that the tree holds no credential-shaped text.
const std::string kAkia = std::string("AK") + "IA";
const std::string kAiza = std::string("AI") + "za";
const std::string kGhp = std::string("gh") + "p_";
const std::string kPat = std::string("github_") + "pat_";
const std::string kSk = std::string("s") + "k-";
const std::string kSkAnt = kSk + "ant-";
const std::string kSkProj = kSk + "proj-";
const std::string kXoxb = std::string("xo") + "xb-";
const std::string kLive = std::string("sk_") + "live_";
const std::string kHeader = rep('-', 5) + "BEGIN ";
const std::string kLongS = "\u017f";   // folds with "s" under (?i)
const std::string kKelvin = "\u212a";  // folds with "k" under (?i)

TEST(SecretRulesAgainstRe2, TrickyLines) {
  const std::vector<std::string> lines = {
      // Lengths one short of and exactly at each rule's minimum.
      kAkia + rep('Q', 15),
      kAkia + rep('Q', 16),
      kAkia + rep('Q', 17),
      kAiza + rep('d', 34),
      kAiza + rep('d', 35),
      kAiza + rep('-', 35) + "x",
      kGhp + rep('a', 35),
      kGhp + rep('a', 36),
      "gho_" + rep('Z', 36),
      "ghx_" + rep('Z', 36),
      kPat + rep('b', 21),
      kPat + rep('b', 22),
      kPat + rep('_', 22),
      kSk + rep('b', 19),
      kSk + rep('b', 20),
      kSkAnt + rep('c', 19),
      kSkAnt + rep('c', 20),
      kSkProj + rep('_', 20),
      kSkProj + rep('e', 14),
      kSk + "svcacct-" + rep('f', 20),
      kXoxb + rep('1', 9),
      kXoxb + rep('1', 10),
      kXoxb + rep('-', 10),
      std::string("xo") + "xz-" + rep('1', 10),
      kLive + rep('a', 9),
      kLive + rep('a', 10),
      kHeader + "PRIVATE KEY",
      kHeader + "RSA PRIVATE KEY",
      kHeader + "CERTIFICATE",
      rep('-', 4) + "BEGIN PRIVATE KEY",
      "x" + kHeader + "EC PRIVATE KEY-----",
      // At the start and end of the line, glued to each other, inside words.
      kAkia + rep('Z', 16) + " tail",
      "head " + kAkia + rep('Z', 16),
      kAkia + rep('Z', 16) + kGhp + rep('a', 36),
      kSk + rep('b', 24) + " " + kAkia + rep('Z', 16),
      "x" + kAkia + rep('Z', 16),
      kAkia + rep('Z', 16) + "_",
      "s" + kSk + rep('b', 24),
      "-" + kSk + rep('b', 24),
      kAiza + rep('d', 35) + kAiza + rep('d', 35),
      // Line ends left in by a CRLF file.
      kAkia + rep('Z', 16) + "\r",
      "password = \"" + rep('a', 16) + "\"\r",
      "\r" + kGhp + rep('a', 36),
      // The generic assignment: each keyword, separators, quotes, lengths, case.
      "password = \"" + rep('a', 16) + "\"",
      "password = \"" + rep('a', 15) + "\"",
      "passwd:'" + rep('a', 20) + "'",
      "PASSWORD\t=\t'" + rep('Z', 16) + "'",
      "api_key=\"" + rep('k', 16) + "\"",
      "api-key = '" + rep('k', 16) + "'",
      "ApiKey: \"" + rep('k', 16) + "\"",
      "access_key = '" + rep('/', 16) + "'",
      "accesskey = '" + rep('+', 16) + "'",
      "secret: '" + rep('=', 16) + "\"",
      "token='" + rep('.', 16) + "'",
      "token = '" + rep('a', 16),
      "token = '" + rep('a', 16) + " '",
      "token == '" + rep('a', 16) + "'",
      "token \v= '" + rep('a', 16) + "'",
      "token =\v'" + rep('a', 16) + "'",
      "token\f=\r'" + rep('a', 16) + "'",
      "tokens = '" + rep('a', 16) + "'",
      "x = 'token', y = '" + rep('a', 16) + "'",
      "'token' = '" + rep('a', 16) + "'",
      "token=''" + rep('a', 16) + "''",
      "token = \"" + rep('a', 8) + "\" \"" + rep('a', 8) + "\"",
      "= '" + rep('a', 16) + "'",
      "'" + rep('a', 16) + "'",
      "\"",
      "'",
      "=\"",
      // Case folding beyond ASCII: the long s and the Kelvin sign.
      kLongS + "ecret = '" + rep('a', 16) + "'",
      "to" + kKelvin + "en = '" + rep('a', 16) + "'",
      "api" + kKelvin + "ey = '" + rep('a', 16) + "'",
      "secret = '" + rep('a', 10) + kLongS + kKelvin + rep('a', 4) + "'",
      "secret = '" + kLongS + kLongS + kLongS + kLongS + kLongS + kLongS + kLongS + kLongS + "'",
      "secret = '" + rep('a', 15) + "\u00e9'",
      "password = 'caf\u00e9" + rep('a', 16) + "'",
      // Bytes that are not UTF-8 around a key.
      "\xff" + kAkia + rep('Z', 16) + "\xfe",
      "token = '\xff" + rep('a', 16) + "'",
      // Nothing, and lines that almost look like something.
      "",
      "s",
      "k-",
      "AKIA",
      "gh",
      "x",
      "G",
      "sk- AKIA token_count password_hint api",
      "const task = 'nothing secret here at all';",
  };
  const PlainRules plain;
  for (const std::string& line : lines) EXPECT_EQ(rule_of(line), plain.first(line)) << line;
}

// Lines glued together at random from the rules' pieces, separators and body characters,
// so that most of them nearly match something.
std::vector<std::string> generated_lines(size_t count) {
  const std::vector<std::string> pieces = {
      kAkia,
      kAiza,
      kGhp,
      "gh",
      "ho_",
      kPat,
      "github_",
      kSk,
      kSkAnt,
      kSkProj,
      kLive,
      kXoxb,
      "xox",
      "s",
      "k",
      "x",
      kHeader,
      "PRIVATE KEY",
      "RSA ",
      "password",
      "passwd",
      "secret",
      "token",
      "api_key",
      "API-KEY",
      "access_key",
      "AccessKey",
      kLongS,
      kKelvin,
      " ",
      "\t",
      "\v",
      "\r",
      "=",
      ":",
      "\"",
      "'",
      "-",
      "_",
      ".",
      "/",
      "+",
      "\u00e9",
      "\u5bc6",
      "\xff",
      "token = '",
      "secret:\"",
      "passwd\t= \"",
      "to" + kKelvin + "en='",
  };
  const std::string body = "aZ09_-./+=";
  std::mt19937 rng(20261227);
  std::vector<std::string> lines;
  for (size_t n = 0; n < count; ++n) {
    std::string line;
    const size_t parts = 1 + rng() % 8;
    for (size_t p = 0; p < parts; ++p) {
      if (rng() % 3 == 0) {
        const char c = body[rng() % body.size()];
        line += std::string(8 + rng() % 32, c);
      } else {
        line += pieces[rng() % pieces.size()];
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(SecretRulesAgainstRe2, GeneratedLines) {
  const PlainRules plain;
  std::set<std::string> rules_seen;
  for (const std::string& line : generated_lines(40000)) {
    const auto expected = plain.first(line);
    if (expected) rules_seen.insert(*expected);
    ASSERT_EQ(rule_of(line), expected) << line;
  }
  // Every rule was met at least once, or the comparison says nothing about it.
  for (const SecretRule& rule : secret_rules())
    EXPECT_TRUE(rules_seen.count(rule.name)) << rule.name;
}

TEST(SecretRulesAgainstRe2, DiffWalkFindsTheSameLines) {
  const PlainRules plain;
  std::string diff = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -0,0 +1,5000 @@\n";
  std::vector<uint64_t> expected;
  uint64_t number = 0;
  for (std::string line : generated_lines(5000)) {
    // A trailing CR is the line end of a CRLF file, not part of the line, and "++" would
    // read as a file header.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("++")) continue;
    ++number;
    diff += "+" + line + (number % 2 ? "\r\n" : "\n");
    if (plain.first(line)) expected.push_back(number);
  }
  diff.pop_back();  // the last line has no line end
  std::vector<uint64_t> found;
  for (const SecretHit& hit : scan_diff_for_secrets(diff)) {
    EXPECT_EQ(hit.file, "f");
    found.push_back(hit.line);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace palimar::git
