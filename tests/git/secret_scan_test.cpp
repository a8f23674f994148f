/*
 * Follows secret detection from a single line up to a whole repository. The first tests hand text
 * straight to the rule matcher, the masker, the file name check and the diff walker; the fixture
 * tests write files into a real repository and compare the report built from them. A project scan
 * reads the staged change when there is one, and otherwise the work tree with its untracked files,
 * so the order of writing and `git add` decides what each test covers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "git/git_test_support.h"
#include "git/secret_rules.h"
#include "git/secret_scan.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

// The generic rule needs a quoted value of sufficient length: the 16 characters of
// "abcdefghijklmnop" match, the 5 of "short" do not. Its keyword may sit inside a longer name, as
// in MY_API-KEY.
TEST(SecretRules, EachRuleAndItsNeighbours) {
  struct Case {
    std::string line;
    const char* rule;  // nullptr: no match
  } cases[] = {
      {"x " + fake_private_key_line(), "private-key"},
      {std::string(5, '-') + "BEGIN PGP PRI" + "VATE KEY BLOCK" + std::string(5, '-'),
       "private-key"},
      {"key=" + fake_aws_key(), "aws-access-key"},
      {"key=" + fake_aws_key() + "X", nullptr},  // not a whole word
      {"t " + fake_github_token(), "github-token"},
      {std::string("github_") + "pat_" + std::string(30, 'b'), "github-pat"},
      {std::string("s") + "k-ant-" + std::string(24, 'c'), "anthropic-key"},
      {"OPENAI=" + fake_openai_key(), "openai-key"},
      {"OPENAI=" + fake_openai_project_key(), "openai-key"},
      {std::string("AI") + "za" + std::string(35, 'd'), "google-api-key"},
      {std::string("xo") + "xb-" + "1234567890ab", "slack-token"},
      {std::string("sk_") + "live_" + "abcdefghij12", "stripe-key"},
      {"password = \"abcdefghijklmnop\"", "generic-secret"},
      {"MY_API-KEY: 'abcdefghij/+=.-_x'", "generic-secret"},
      {"password = \"short\"", nullptr},
      {"const task = 'nothing secret here at all';", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto m = match_secret_rules(c.line);
    if (!c.rule) {
      EXPECT_FALSE(m) << c.line;
    } else {
      // The assertion stops the test here, because the next line reads through the result.
      ASSERT_TRUE(m) << c.line;
      EXPECT_EQ(m->rule, c.rule) << c.line;
    }
  }
}

TEST(SecretRules, FirstRuleWinsAndEveryMatchIsMasked) {
  // A private-key marker and a generic assignment on one line: the marker's rule.
  auto both = match_secret_rules(fake_private_key_line() + " password='abcdefghijklmnopq'");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->rule, "private-key");
  // Only one rule is named, but masking covers the matches of the other rules too; otherwise the
  // password would be readable in the preview.
  EXPECT_EQ(both->preview.find("abcdefghijklmnopq"), std::string::npos) << both->preview;

  // The same key twice, and a second kind of key: nothing readable is left.
  const std::string key = fake_openai_key();
  auto twice = match_secret_rules(key + " and " + key + " then " + fake_aws_key());
  ASSERT_TRUE(twice);
  // Rule order decides, not position in the line: the OpenAI key comes first in the text, yet the
  // AWS rule is the one reported.
  EXPECT_EQ(twice->rule, "aws-access-key");
  EXPECT_EQ(twice->preview.find(key), std::string::npos);
  EXPECT_EQ(twice->preview.find(fake_aws_key()), std::string::npos);
  // Text between the matches stays as it is, which lets a reader recognise the line.
  EXPECT_NE(twice->preview.find(mask_secret(key) + " and " + mask_secret(key)), std::string::npos);
}

TEST(SecretRules, MaskLengthsAndPreviewCut) {
  // Six characters stay readable and the rest become stars, at most 24 of them. So 40 characters
  // give 6 + 24, 20 give 6 + 14, and a text of six or fewer would show whole.
  EXPECT_EQ(mask_secret(std::string(40, 'a')), std::string(6, 'a') + std::string(24, '*'));
  EXPECT_EQ(mask_secret(std::string(20, 'a')), std::string(6, 'a') + std::string(14, '*'));
  EXPECT_EQ(mask_secret("abcdef"), "abcdef");
  // Lengths are counted in characters, not bytes: eight characters of three bytes each leave six
  // readable and two stars.
  EXPECT_EQ(mask_secret("密钥密钥密钥密钥"), "密钥密钥密钥**");

  auto generic = match_secret_rules("password = \"abcdefghijklmnop\"");
  ASSERT_TRUE(generic);
  // The match is the whole assignment, not just the value: 8 for the keyword, 3 for " = " and 18
  // for the quoted value make 29, of which 23 are starred.
  EXPECT_EQ(generic->preview, "passwo" + std::string(23, '*'));  // 29 characters matched

  const std::string long_line = std::string(280, 'x') + " " + fake_aws_key();
  auto cut = match_secret_rules(long_line);
  ASSERT_TRUE(cut);
  // The match starts at offset 281, far beyond the 96 characters shown, so a preview need not
  // contain the masked key at all.
  EXPECT_EQ(cut->preview, std::string(96, 'x') + "…");
}

TEST(SensitiveFiles, Names) {
  // Only the last path component counts, a backslash separates components as well as a slash, and
  // letter case is ignored.
  for (const char* yes :
       {".env", ".env.production", "CONFIG/.ENV.LOCAL", "server.PEM", "release.keystore",
        "a\\b\\id_rsa", "id_ed25519", "x.p12", "y.pfx", "k.key", ".pem"})
    EXPECT_TRUE(is_sensitive_file(yes)) << yes;
  // An .env name ending in example, sample or template is exempt, even with another part before
  // it. "pem" has no dot and so no extension, and "a/" has an empty last component.
  for (const char* no : {".env.example", ".env.local.example", ".env.sample", ".env.template",
                         "environment.ts", "id_rsa.pub", "", "a/", "pem"})
    EXPECT_FALSE(is_sensitive_file(no)) << no;
}

TEST(DiffWalk, LineNumbersFilesAndHeaders) {
  const std::string key = fake_aws_key();
  const std::string diff =
      "diff --git a/a.txt b/a.txt\n"
      "--- a/a.txt\n"
      "+++ b/a.txt\n"
      "@@ -0,0 +1 @@\n"
      "+" +
      key +
      "\n"
      "@@ -10,2 +12,3 @@\n"
      "+" +
      key +
      "\r\n"
      " context\n"
      "-" +
      key +
      "\n"
      "+" +
      key +
      "\n"
      "+++" +
      key +
      "\n"
      "diff --git a/gone b/gone\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "+" +
      key + "\n";
  const auto hits = scan_diff_for_secrets(diff);
  // Five keys are on added lines; the sixth is on a removed line and gives no hit.
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].file, "a.txt");
  EXPECT_EQ(hits[0].line, 1u);
  EXPECT_EQ(hits[1].line, 12u);
  EXPECT_EQ(hits[2].line, 14u);  // after one context line; the removed line does not count
  // Inside a hunk a line beginning "+++" is an added line "++…", not a header.
  EXPECT_EQ(hits[3].file, "a.txt");
  EXPECT_EQ(hits[3].line, 15u);
  EXPECT_EQ(hits[4].file, "/dev/null");
  // This hunk header gives a new start of 0, yet the first added line is reported as 1.
  EXPECT_EQ(hits[4].line, 1u);
  EXPECT_EQ(hits[0].rule, "aws-access-key");
}

// Each test starts from a fresh repository with a committed README.md, so writing that file gives
// a tracked change and any new name an untracked one.
class ProjectScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = tmp.path() / "p";
    make_git_repo(repo);
  }
  TempDir tmp;
  fs::path repo;
};

TEST_F(ProjectScanTest, StagedChangeOnlyWhenSomethingIsStaged) {
  write_text(repo / "staged.txt", "ok\ntoken: x\nkey " + fake_aws_key() + "\n");
  write_text(repo / ".env", "A=1\n");
  git_in(repo, {"add", "staged.txt", ".env"});
  write_text(repo / "README.md", fake_openai_key() + "\n");  // unstaged: not part of it
  const SecretScanReport r = scan_project_changes(repo.string(), "p");
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[0].file, "staged.txt");
  EXPECT_EQ(r.hits[0].line, 3u);
  EXPECT_EQ(r.hits[1].rule, "sensitive-file");
  EXPECT_EQ(r.hits[1].preview, "敏感文件：.env");
  EXPECT_EQ(r.files, 2u);
  // Three lines in staged.txt and one in .env.
  EXPECT_EQ(r.lines, 4u);
  EXPECT_FALSE(r.clean());
  const OrderedJson j = scan_report_to_json(r);
  std::vector<std::string> keys;
  // The keys are compared as a sequence, so moving a field in the JSON fails here even if its
  // value is unchanged.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "files", "lines", "hits", "clean",
                                            "scannedAt", "incomplete", "incompleteReason"}));
}

TEST_F(ProjectScanTest, WorkTreeWithUntrackedFilesLinksAndSizes) {
  write_text(repo / "README.md", "one\n" + fake_github_token() + "\n");
  write_text(repo / "new.txt", "a\nb\n" + fake_aws_key() + "\n");
  write_text(repo / "big.txt", std::string(524289, 'x') + fake_aws_key());
  write_text(repo / "id_rsa", "not really\n");
  const fs::path outside = tmp.path() / "outside.txt";
  write_text(outside, fake_aws_key() + "\n");
  // The link itself is counted as a changed file, but the key in its target must not be reported,
  // because the target lies outside the repository.
  fs::create_symlink(outside, repo / "link.txt");
  const SecretScanReport r = scan_project_changes(repo.string(), "p");
  std::vector<std::string> seen;
  for (const auto& h : r.hits) seen.push_back(h.file + ":" + std::to_string(h.line) + ":" + h.rule);
  // Hits in file contents come before hits on file names, which is why id_rsa follows new.txt. A
  // name hit has no line and carries 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"README.md:2:github-token", "new.txt:3:aws-access-key",
                                            "id_rsa:0:sensitive-file"}));
  EXPECT_EQ(r.files, 5u);  // README.md, big.txt, id_rsa, link.txt, new.txt
  EXPECT_EQ(r.lines, 3u);
}

TEST_F(ProjectScanTest, CleanTreeAndAFailedDiffIsIncomplete) {
  EXPECT_TRUE(scan_project_changes(repo.string(), "p").clean());
  const SecretScanReport broken = scan_staged_changes((tmp.path() / "nope").string(), "p");
  // A scan that could not read everything has no hits to show, so clean() must also look at the
  // incomplete flag.
  EXPECT_TRUE(broken.incomplete);
  EXPECT_FALSE(broken.clean());

  // A staged change whose old side cannot be read: the reason travels with the report.
  const std::string blob = git_in(repo, {"rev-parse", "HEAD:README.md"});
  // A loose object lives in a directory named by its first two hex digits, in a file named by the
  // other 38. Taking exactly 38 also drops the line end of git's output. The new content can still
  // be staged; only the comparison with HEAD fails.
  fs::remove(repo / ".git/objects" / blob.substr(0, 2) / blob.substr(2, 38));
  write_text(repo / "README.md", "changed\n");
  git_in(repo, {"add", "README.md"});
  const SecretScanReport unread = scan_project_changes(repo.string(), "p");
  EXPECT_TRUE(unread.incomplete);
  EXPECT_TRUE(unread.hits.empty());
  EXPECT_EQ(unread.incomplete_reason.rfind("git diff 失败：", 0), 0u) << unread.incomplete_reason;
  const OrderedJson j = scan_report_to_json(unread);
  EXPECT_EQ(j["clean"], false);
  EXPECT_EQ(j["incompleteReason"], unread.incomplete_reason);
}

// What the repository's attributes and config do to a diff does not change what is
// scanned, staged or not: binary marks, NUL bytes, a textconv filter, an external diff.
TEST_F(ProjectScanTest, RepositoryDiffSettingsHideNothingAndRunNothing) {
  const std::string key = fake_github_token();
  // If anything runs this script, it leaves a marker file beside itself and prints harmless text
  // in place of the real content.
  write_text(tmp.path() / "hide.sh", "#!/bin/sh\ntouch \"$0.ran\"\necho harmless\n");
  fs::permissions(tmp.path() / "hide.sh", fs::perms(0755));
  git_in(repo, {"config", "diff.hide.textconv", (tmp.path() / "hide.sh").string()});
  git_in(repo, {"config", "diff.external", (tmp.path() / "hide.sh").string()});
  git_in(repo, {"config", "core.fsmonitor", (tmp.path() / "hide.sh").string()});
  // The first pattern makes git treat .txt files as binary; the second ties .cfg files to the
  // textconv set above.
  write_text(repo / ".gitattributes", "*.txt -diff\n*.cfg diff=hide\n");
  write_text(repo / "we\"ird.cfg", "token " + key + "\n");
  write_text(repo / "a.txt", "token " + key + "\n");
  // Nine bytes take in the literal's eight characters and its closing NUL, so one NUL sits inside
  // the text and another directly before the key.
  write_text(repo / "nul.dat", std::string("bin\0ary ", 9) + key + "\n");
  // In a diff this line reads "+++" followed by the key, which looks like a file header.
  write_text(repo / "plus.md", "++" + key + "\n");
  const std::vector<std::string> want = {"a.txt:1:github-token", "nul.dat:1:github-token",
                                         "plus.md:1:github-token", "we\"ird.cfg:1:github-token"};
  auto seen = [](const SecretScanReport& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits)
      out.push_back(h.file + ":" + std::to_string(h.line) + ":" + h.rule);
    // Sorting makes one expected list serve for untracked and staged files alike, whatever order
    // the scan reports them in.
    std::sort(out.begin(), out.end());
    return out;
  };
  // Untracked, then tracked and changed, then staged.
  EXPECT_EQ(seen(scan_project_changes(repo.string(), "p")), want);
  // The test's own git calls keep the monitor off too.
  git_in(repo, {"-c", "core.fsmonitor=false", "add", "-A"});
  git_in(repo, {"-c", "core.fsmonitor=false", "commit", "-q", "--no-verify", "-m", "base"});
  // The first line is now committed and unchanged, so only the appended second line may be
  // reported: four hits, not eight.
  for (const char* name : {"a.txt", "nul.dat", "plus.md", "we\"ird.cfg"})
    write_text(repo / name, read_text(repo / name) + "++" + key + "\n");
  SecretScanReport unstaged = scan_project_changes(repo.string(), "p");
  EXPECT_FALSE(unstaged.incomplete);
  EXPECT_EQ(unstaged.hits.size(), 4u);
  git_in(repo, {"-c", "core.fsmonitor=false", "add", "-A"});
  SecretScanReport staged = scan_staged_changes(repo.string(), "p");
  EXPECT_FALSE(staged.incomplete);
  std::vector<std::string> staged_want;
  // The loop variable is a copy, because replace changes it in place. "a.txt:1:github-token"
  // becomes "a.txt:2:github-token".
  for (std::string w : want) staged_want.push_back(w.replace(w.find(":1:"), 3, ":2:"));
  EXPECT_EQ(seen(staged), staged_want);
  // Checked last, so the marker would betray a run during any of the scans above.
  EXPECT_FALSE(fs::exists(tmp.path() / "hide.sh.ran"));
}

}  // namespace
}  // namespace palimar::git
