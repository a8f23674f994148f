// An end marker that no block opened is the user's text (a README that quotes it);
// only a start marker without its end makes a file "unpaired", and the dashboard says so.

#include <gtest/gtest.h>

#include "inject/contract.h"
#include "inject/contract_ops.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

TEST_F(InjectTest, AFileQuotingTheEndMarkerGetsTheContract) {
  const fs::path file = project_dir_ / "AGENTS.md";
  const std::string readme =
      "# Notes\n\nOur tools close their block with this line:\n\n<!-- /ostrand:contract -->\n";
  write(file, readme);
  auto p = project();
  p.agents = {"codex"};
  auto r = inject_project_contracts(writer_, p, {"codex"}, false);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].action, "appended");
  const std::string injected = read(file);
  EXPECT_TRUE(injected.starts_with(readme.substr(0, readme.size() - 1))) << injected;
  EXPECT_NE(injected.find(std::string(kContractStart)), std::string::npos);
  auto state = project_contract_status(writer_.host(), p);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_TRUE(state[0].injected);
  EXPECT_FALSE(state[0].unpaired);

  // Taking it out again leaves the quote where it was.
  ASSERT_TRUE(remove_agent_contract(writer_, p, "codex").ok());
  EXPECT_EQ(read(file), readme);

  // An old block ends at its closing sentence: the upgrade keeps a quote after it.
  const std::string quote = "mine\n<!-- /ostrand:contract -->\n";
  write(file,
        "<!-- ostrand:contract v4 -->\nold\n" + std::string(kContractOldClosing) + "\n\n" + quote);
  EXPECT_EQ(refresh_project_contracts(writer_, p), 1u);
  EXPECT_TRUE(has_current_contract(read(file)));
  EXPECT_TRUE(read(file).ends_with(quote)) << read(file);
}

TEST_F(InjectTest, FileStateTellsUnpairedFromOutdated) {
  const std::string old_block =
      "<!-- ostrand:contract v4 -->\nold\n" + std::string(kContractOldClosing) + "\n";
  struct Case {
    const char* name;
    std::string text;
    bool injected, outdated, unpaired;
  };
  const std::vector<Case> cases = {
      {"old block", "a\n" + old_block, false, true, false},
      {"old block then a quoted end", "a\n" + old_block + "mine\n<!-- /ostrand:contract -->\n",
       false, true, false},
      {"old start without its end", "a\n<!-- ostrand:contract v3 -->\nmine\n", false, false, true},
      {"current start without its end", "<!-- ostrand:contract v5 -->\nmine\n", true, false, true},
      {"only a quoted end", "<!-- /ostrand:contract -->\n", false, false, false},
  };
  const ContractTarget target = contract_targets_for_agent(writer_.host(), "codex")[0];
  for (const Case& c : cases) {
    write(project_dir_ / "AGENTS.md", c.text);
    const ContractFileState s = file_contract_state(project_dir_.string(), target);
    EXPECT_EQ(s.injected, c.injected) << c.name;
    EXPECT_EQ(s.outdated, c.outdated) << c.name;
    EXPECT_EQ(s.unpaired, c.unpaired) << c.name;
    EXPECT_EQ(contract_file_state_to_json(s)["unpaired"], c.unpaired) << c.name;
  }
}

}  // namespace palimar::inject::testing
