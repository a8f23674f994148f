/*
 * Pins the agent catalog and the agent profile list by exact counts, positions and values, so
 * adding, dropping or moving an entry means changing the numbers here too. The catalog and the
 * built-in profiles are read directly. The tests that involve a user's profile file first create a
 * TempHome and then write to agent_profiles_path(). There, load_agent_profiles answers with what
 * the file yields, and list_agent_profiles with that merged over the built-ins.
 */
#include "store/agent_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "store/agent_profiles.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

using testing::TempHome;
using testing::write_text;

TEST(AgentCatalog, SeventyUniqueEntriesInOrder) {
  auto catalog = agent_catalog();
  ASSERT_EQ(catalog.size(), 70u);
  std::set<std::string> ids;
  size_t hooks = 0, without_commands = 0;
  for (const AgentCatalogEntry& e : catalog) {
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    EXPECT_FALSE(e.description.empty()) << e.id;
    EXPECT_FALSE(e.detect_paths.empty()) << e.id;
    EXPECT_TRUE(e.region == "global" || e.region == "cn") << e.id;
    if (e.supports_hooks) ++hooks;
    if (e.commands.empty()) ++without_commands;
  }
  // A count of one together with the flag on entry 0 means that no other entry supports hooks.
  EXPECT_EQ(hooks, 1u);
  EXPECT_TRUE(catalog[0].supports_hooks);
  EXPECT_EQ(without_commands, 6u);
  EXPECT_EQ(catalog[0].id, "claude-code");
  EXPECT_EQ(catalog[69].id, "openhanako");
  EXPECT_EQ(catalog[69].detect_paths, std::vector<std::string>{"~/.hanako"});
  const AgentCatalogEntry* qoder_cn = find_catalog_agent("qoder-cn");
  ASSERT_NE(qoder_cn, nullptr);
  EXPECT_EQ(qoder_cn->commands, (std::vector<std::string>{"qoder-cn", "qoder cn"}));
  EXPECT_EQ(find_catalog_agent("cursor")->instruction_file, ".cursor/rules/ostrand.mdc");
  EXPECT_EQ(find_catalog_agent("cline")->detect_paths[1],
            "%APPDATA%/Code/User/globalStorage/saoudrizwan.claude-dev");
}

TEST(AgentCatalog, DisplayNames) {
  EXPECT_EQ(agent_display_name("codex"), "Codex CLI");
  EXPECT_EQ(agent_display_name("doubao"), "豆包");
  // The lookup is case-sensitive, and an id it doesn't know comes back unchanged as its own name.
  EXPECT_EQ(agent_display_name("Codex"), "Codex");
  EXPECT_EQ(agent_display_name("found-thing"), "found-thing");
}

TEST(AgentProfiles, BadOrMissingFileGivesTheBuiltIns) {
  // In order: no file, an empty file, a byte order mark before an empty array, a missing name, a
  // name of the wrong type, an object instead of an array, and a valid record spoiled by a second
  // array after it.
  const char* cases[] = {nullptr,
                         "",
                         "\xEF\xBB\xBF[]",
                         R"([{"id": "x"}])",
                         R"([{"id": "x", "name": 3}])",
                         R"({"id": "x", "name": "y"})",
                         R"([{"id": "x", "name": "y"}] [])"};
  for (const char* text : cases) {
    SCOPED_TRACE(text ? text : "(missing)");
    TempHome home;
    if (text) write_text(agent_profiles_path(), text);
    EXPECT_TRUE(load_agent_profiles().empty());
    std::vector<AgentProfile> all = list_agent_profiles();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all, builtin_agent_profiles());
  }
}

TEST(AgentProfiles, BuiltInTable) {
  const auto& b = builtin_agent_profiles();
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b[1].name, "Codex");
  EXPECT_EQ(b[7].id, "doubao");
  EXPECT_TRUE(b[7].global_instructions.empty());
  EXPECT_EQ(b[7].detect_paths.size(), 4u);
  EXPECT_EQ(b[12].global_instructions,
            std::vector<std::string>{"~/.qoder/rules/palimar-persona.md"});
  EXPECT_EQ(b[15].id, "cursor");
  EXPECT_EQ(b[15].rule_format, "mdc");
  EXPECT_EQ(b[15].project_rules, std::vector<std::string>{".cursor/rules"});
}

TEST(AgentProfiles, MergeReplacesInPlaceAppendsAndDropsUnsafeIds) {
  TempHome home;
  // The raw string leaves escapes to the JSON parser, so "a\\b" reaches the loader as an id with
  // one backslash.
  write_text(agent_profiles_path(), R"([
    {"id": "cursor", "name": "My Cursor", "project_rules": [".cursor/rules", "", "  "], "extra": true},
    {"id": "  ", "name": "blank"},
    {"id": "new-agent", "name": "New", "detect_paths": ["~/.new"]},
    {"id": "../escape", "name": "Bad"},
    {"id": "a/b", "name": "Bad"},
    {"id": "a\\b", "name": "Bad"},
    {"id": "new-agent", "name": "Newer"}
  ])");
  std::vector<AgentProfile> loaded = load_agent_profiles();
  // Four of the seven records load, yet the merged list grows by just one: cursor takes over slot
  // 15 and both new-agent records share slot 16.
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].project_rules, std::vector<std::string>{".cursor/rules"});

  std::vector<AgentProfile> all = list_agent_profiles();
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all[15].id, "cursor");
  EXPECT_EQ(all[15].name, "My Cursor");
  // A replacement is whole, not field by field: the built-in's "mdc" is not inherited, and the
  // omitted format becomes "md".
  EXPECT_EQ(all[15].rule_format, "md");
  EXPECT_TRUE(all[15].notes.empty());
  EXPECT_EQ(all[16].id, "new-agent");
  EXPECT_EQ(all[16].name, "Newer");
  // The later duplicate wins outright too, so the "~/.new" path of the earlier record is gone.
  EXPECT_TRUE(all[16].detect_paths.empty());
}

}  // namespace
}  // namespace palimar::store
