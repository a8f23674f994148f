/*
 * Checks how a program's name is tied to an agent of the catalog. A name is first reduced to
 * lower-case words; the keyword test and the scoring work on that form, while the test for
 * auxiliary programs and the catalog match are handed the raw name. The match gives the index of
 * the best-scoring entry, or nothing. The tables pin both the chosen ids and the scores behind
 * them, against one shared sample catalog.
 */
#include <gtest/gtest.h>

#include "agents/catalog_match.h"
#include "agents/name_vocabulary.h"
#include "detect_fixture.h"

namespace palimar::agents {
namespace {

using testing_support::sample_catalog;

// A run of blanks and punctuation becomes one blank and none is left at the ends, so a name of
// punctuation alone comes out empty. Letters beyond ASCII are kept and lower-cased, and an invalid
// byte counts as punctuation. The "bad\xff" literal is split because the hex escape would
// otherwise take in the "b" of "byte".
TEST(NormalizeAgentName, LowerCasesAndTurnsPunctuationIntoSingleBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Claude-Code (User)", "claude code user"},
      {"Trae CN", "trae cn"},
      {"通义灵码-助手", "通义灵码 助手"},
      {"", ""},
      {"--- !!! ...", ""},
      {"  CodeBuddy\tCN  ", "codebuddy cn"},
      {"ÀÉÎ Ünïcode", "àéî ünïcode"},
      {"Kilo_Code", "kilo code"},
      {"bad\xff"
       "byte",
       "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_agent_name(c.in), c.out) << c.in;
}

// A keyword inside a longer word is enough, hence "kimiko", "decline" and "warped", but a blank
// within it breaks the match, as in "Code Buddy".
TEST(AgentKeywords, ContainmentIsByteWiseAndNotWordBounded) {
  struct Case {
    const char* name;
    bool keyword;
  } cases[] = {
      {"", false},
      {"CodeBuddy CN", true},
      {"Code Buddy", false},
      {"豆包", true},
      {"通义灵码", true},
      {"Kilo-Code", true},          // "kilo code" across a replaced hyphen
      {"ai-powered agent", false},  // "ai agent" needs the words side by side
      {"kimiko", true},
      {"decline", true},
      {"warped", true},
      {"Notepad", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_agent_keyword(normalize_agent_name(c.name)), c.keyword) << c.name;
  // The sizes are pinned, so adding or removing a word means changing the count here too.
  EXPECT_EQ(kAgentKeywords.size(), 64u);
  EXPECT_EQ(kAuxiliaryWords.size(), 24u);
}

// Normalizing first would make "foo-update" and "Foo Update Tool" alike, since the hyphen would
// turn into a blank; here the blank decides. It also keeps "GitHub" apart from "Kimi Hub".
TEST(AuxiliaryPrograms, RawLowerCasedTextIsTested) {
  struct Case {
    const char* name;
    bool auxiliary;
  } cases[] = {
      {"Cursor Uninstaller", true}, {"Trae Updater", true},         {"Python 3.12", true},
      {"CodeBuddy", false},         {"Foo Update Tool", true},      {"foo-update", false},
      {"Kimi Hub", true},           {"GitHub Copilot", false},      {"Claude Update.exe", true},
      {"豆包卸载", true},           {"Qoder Crash Reporter", true}, {"Claude", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_auxiliary_program(c.name), c.auxiliary) << c.name;
}

// The empty string stands for no match, so the tables can list both outcomes as plain ids. The
// catalog is built once, at the first call.
std::string matched_id(const std::string& name) {
  static const auto catalog = sample_catalog();
  auto i = match_catalog_agent(name, catalog);
  return i ? catalog[*i].id : "";
}

TEST(MatchCatalogAgent, WorkedExamplesPickTheBestScore) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"Claude", "claude-code"},
      {"Trae CN", "trae-cn"},
      {"Qoder", "qoder"},
      {"GitHub Copilot", "copilot-cli"},
      {"Kimi", "kimi-cli"},
      {"豆包", "doubao"},
      {"Claude Code", "claude-code"},
      {"Cursor Desktop", "cursor"},   // command followed by a generic word
      {"Official Cursor", "cursor"},  // generic word before the command
      {"Mega Kimi", ""},              // a distinctive word before the command
      {"Mega Cursor", "cursor"},      // ... but the whole name as a phrase
      {"Q Chat", "amazon-q"},         // a short command as a whole word
      {"Qwen", "qwen-code"},          // ... and never inside another word
      {"omp", "omp"},                 // short names only by equality or command word
      {"my omp tool", "omp"},         // the command word
      {"Pipeline", ""},
      {"!!!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(matched_id(c.name), c.id) << c.name;
}

TEST(MatchCatalogAgent, ScoresOfTheRunnersUp) {
  const auto catalog = sample_catalog();
  auto score = [&](const std::string& id, const std::string& name) {
    for (const auto& e : catalog) {
      if (e.id == id) return catalog_match_score(e, normalize_agent_name(name));
    }
    // A score no row expects, so an id missing from the catalog fails the test instead of passing
    // for a low score.
    return size_t{999};
  };
  EXPECT_EQ(score("trae-cn", "Trae CN"), 10u);
  EXPECT_EQ(score("trae", "Trae CN"), 6u);
  EXPECT_EQ(score("qoder", "Qoder"), 8u);
  EXPECT_EQ(score("qoder-cn", "Qoder"), 5u);
  EXPECT_EQ(score("copilot-cli", "GitHub Copilot"), 14u);
  EXPECT_EQ(score("doubao", "豆包"), 5u);
  EXPECT_EQ(score("claude-code", "Claude"), 8u);
}

// Both entries own the command "alphax" and tie, so index 0 wins. "alphax" starts as the second
// command of the first entry: if just the first command counted, the second entry would win before
// the swap.
TEST(MatchCatalogAgent, TiesGoToTheEarlierEntryAndCommandOrderDoesNotMatter) {
  auto a = testing_support::catalog_row("first", "Alpha Tool", "cli", {}, {"zeta", "alphax"});
  auto b = testing_support::catalog_row("second", "Beta Thing", "cli", {}, {"alphax"});
  std::vector<CatalogAgent> catalog = {a, b};
  ASSERT_TRUE(match_catalog_agent("alphax", catalog));
  EXPECT_EQ(*match_catalog_agent("alphax", catalog), 0u);
  std::swap(catalog[0].commands[0], catalog[0].commands[1]);
  EXPECT_EQ(*match_catalog_agent("alphax", catalog), 0u);
  EXPECT_FALSE(is_distinctive_word("cli"));
  EXPECT_FALSE(is_distinctive_word("assistant"));
  EXPECT_TRUE(is_distinctive_word("github"));
}

}  // namespace
}  // namespace palimar::agents
