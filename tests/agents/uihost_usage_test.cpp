// Usage, search, file search, discovery and the export end to end: palimar-uihost under a
// seeded temp HOME, driven over its loopback bridge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/json.h"
#include "common/time.h"
#include "support/git_repo_fixture.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;
using palimar::testing::uihost_binary;
using palimar::testing::UiHostProcess;
using palimar::testing::write_lines;
using palimar::testing::write_text;

// Today's local date with a fixed 10:00, whatever the present hour. %z prints the offset without a
// colon; its sign sits at index 19, so inserting at 22 turns "+0800" into "+08:00".
std::string today_stamp() {
  return palimar::common::format_local(std::chrono::system_clock::now(), "%Y-%m-%dT10:00:00%z")
      .insert(22, ":");
}

// One registered project, with a Claude session, a gateway call and a ledger entry that all point
// to it. Tests build it before the UiHostProcess, so the files exist when the host starts, and the
// host, declared later, is destroyed before the temp home.
struct Seeded {
  palimar::testing::TempHome home;
  fs::path shop;

  Seeded() {
    // In the home folder, which discovery takes as the user's wherever the temp folder is.
    shop = home.path() / "work" / "shop";
    // A repository of its own: the host installs its git guard into the registered
    // project's repository at start, and a bare ".git" folder would let git find the
    // source tree's repository instead.
    palimar::testing::make_git_repo(shop);
    write_text(shop / "package.json", "{}");
    // Left empty, so the file search has to find it by its path and not by its content.
    write_text(shop / "src" / "checkout.ts", "");
    const fs::path log = home.path() / ".claude" / "projects" / "-shop" / "c1.jsonl";
    // The lines carry no timestamp, yet the 7-day report must count them: 10 input plus 5 output
    // tokens give the 15 native tokens expected there.
    write_lines(log, {Json({{"type", "user"},
                            {"cwd", shop.string()},
                            {"message", {{"role", "user"}, {"content", "Fix the checkout flow"}}}})
                          .dump(),
                      Json({{"type", "assistant"},
                            {"message",
                             {{"role", "assistant"},
                              {"content", Json::array({{{"type", "text"}, {"text", "Done."}}})},
                              {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}}})
                          .dump()});
    // The call log and the ledger below refer to the project by name, the session by path; the
    // usage report must bring them together under the id p1.
    write_text(home.data_dir() / "projects.json",
               Json::array({{{"id", "p1"},
                             {"name", "shop"},
                             {"path", shop.string()},
                             {"addedAt", "2025-01-01T00:00:00Z"}}})
                   .dump());
    // The call comes from an agent other than Claude, so its 100 + 20 = 120 tokens stand beside
    // the session's own count and do not replace it.
    write_text(home.data_dir() / "llm-calls.jsonl", Json({{"timestamp", today_stamp()},
                                                          {"project", "shop"},
                                                          {"agent", "Gateway"},
                                                          {"provider", "openai"},
                                                          {"model", "gpt-x"},
                                                          {"inputTokens", 100},
                                                          {"outputTokens", 20},
                                                          {"totalTokens", 120},
                                                          {"observed", true}})
                                                            .dump() +
                                                        "\n");
    // Stamped today, so it is worth one minute on the dashboard, and its summary gives the search
    // its one ledger hit.
    write_text(home.data_dir() / "ledger.jsonl", Json({{"id", "e1"},
                                                       {"kind", "agent_record"},
                                                       {"timestamp", today_stamp()},
                                                       {"project", "shop"},
                                                       {"agent", "codex"},
                                                       {"summary", "checkout refactor done"}})
                                                         .dump() +
                                                     "\n");
  }
};

TEST(UiHostUsage, ReportArgumentsFiltersAndChoices) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  Seeded s;
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.invoke("scan_agent_sessions", {{"fresh", true}}).contains("ok"));

  // Arguments are checked by JSON type and not converted: 7.0 is refused although it is whole, and
  // so is the string "7". An empty provider means no filter, but null is an error, as is a missing
  // key.
  struct BadArgs {
    Json body;
    const char* error;
  } bad[] = {
      {{{"days", 7.0}, {"provider", ""}, {"model", ""}}, "invalid args `days`"},
      {{{"days", "7"}, {"provider", ""}, {"model", ""}}, "invalid args `days`"},
      {{{"provider", ""}, {"model", ""}},
       "invalid args `days` for command `usage_report`: command usage_report missing required "
       "key days"},
      {{{"days", 7}, {"provider", nullptr}, {"model", ""}}, "invalid args `provider`"},
  };
  for (const BadArgs& b : bad) {
    const Json r = host.invoke("usage_report", b.body);
    ASSERT_TRUE(r.contains("err")) << r.dump();
    // rfind with position 0 can match at the start alone, so this is a prefix test; the rest of
    // the message is left open.
    EXPECT_EQ(r["err"].get<std::string>().rfind(b.error, 0), 0u) << r.dump();
  }

  Json r = host.invoke("usage_report", {{"days", 7}, {"provider", ""}, {"model", ""}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"]["projects"].size(), 1u) << r.dump(2);
  const Json& row = r["ok"]["projects"][0];
  EXPECT_EQ(row["project"], "shop");
  EXPECT_EQ(row["projectId"], "p1");
  EXPECT_EQ(row["gatewayTokens"], 120);
  EXPECT_EQ(row["nativeTokens"], 15) << "the Claude session is not the gateway's agent";
  // One slot per day, today last. Slot 6 holds the gateway's 120 tokens without the session's 15,
  // so the series follows gateway tokens.
  EXPECT_EQ(row["series"].size(), 7u);
  EXPECT_EQ(row["series"][6]["tokens"], 120);
  EXPECT_EQ(r["ok"]["providers"], Json::array({"openai"}));
  EXPECT_EQ(r["ok"]["models"], Json::array({"gpt-x"}));

  // An oversized window is cut to 3650 days instead of failing. With a provider set, the session's
  // tokens drop out and native falls from 15 to 0.
  r = host.invoke("usage_report", {{"days", 99999999}, {"provider", " OpenAI "}, {"model", ""}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["projects"][0]["nativeTokens"], 0);
  EXPECT_EQ(r["ok"]["projects"][0]["series"].size(), 3650u);

  // The dashboard's figures come from the same links.
  r = host.invoke("get_snapshot", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["usage"][0]["gatewayTokens"], 120);
  EXPECT_EQ(r["ok"]["gatewayCalls"].size(), 1u);
  // The single ledger entry of today is a lone stamp, which counts as one minute.
  EXPECT_EQ(r["ok"]["stats"]["todayMinutes"], 1);
}

// A time `days` before now, in UTC as the agents stamp their lines.
std::string days_ago(int days) {
  return palimar::common::format_rfc3339_utc(std::chrono::system_clock::now() -
                                             std::chrono::hours(24 * days));
}

// Both session files are written during the test, so the age of a file cannot tell which window
// its tokens belong to; the stamps inside have to.
TEST(UiHostUsage, EachWindowCountsTheTokensSpentInIt) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path fresh = home.path() / "work" / "fresh";
  const fs::path stale = home.path() / "work" / "stale";
  palimar::testing::make_git_repo(fresh);
  palimar::testing::make_git_repo(stale);
  // All tokens go in as input and none as output, so a turn's total equals `tokens`.
  auto turn = [&](const char* id, int64_t tokens, const std::string& at) {
    return Json({{"type", "assistant"},
                 {"cwd", fresh.string()},
                 {"timestamp", at},
                 {"message",
                  {{"id", id},
                   {"role", "assistant"},
                   {"content", Json::array({{{"type", "text"}, {"text", "Done."}}})},
                   {"usage", {{"input_tokens", tokens}, {"output_tokens", 0}}}}}})
        .dump();
  };
  // Written now, so its file is fresh; twenty days of work in it.
  write_lines(home.path() / ".claude" / "projects" / "-fresh" / "f1.jsonl",
              {Json({{"type", "user"},
                     {"cwd", fresh.string()},
                     {"timestamp", days_ago(20)},
                     {"message", {{"role", "user"}, {"content", "Fix the cart"}}}})
                   .dump(),
               turn("m1", 50000, days_ago(20)), turn("m2", 3000, days_ago(0))});
  // A Codex session of the index form, last active ten days ago.
  const std::string at = days_ago(10);
  // The id t-stale ties the file name, the meta line, the usage record and the index row together.
  // The record holds a total for the whole thread, 421000 + 1000 = 422000, not the figure of one
  // turn.
  write_lines(
      home.path() / ".codex" / "sessions" / "2026" / "rollout-t-stale.jsonl",
      {Json({{"timestamp", at},
             {"type", "session_meta"},
             {"payload", {{"id", "t-stale"}, {"timestamp", at}, {"cwd", stale.string()}}}})
           .dump(),
       Json({{"timestamp", at},
             {"type", "token_usage_record"},
             {"payload",
              {{"thread_id", "t-stale"},
               {"thread_token_usage",
                {{"input_tokens", 421000}, {"output_tokens", 1000}, {"total_tokens", 422000}}}}}})
           .dump()});
  write_lines(
      home.path() / ".codex" / "session_index.jsonl",
      {Json({{"id", "t-stale"}, {"thread_name", "Port the API"}, {"updated_at", at}}).dump()});
  write_text(home.data_dir() / "projects.json", Json::array({{{"id", "p1"},
                                                              {"name", "fresh"},
                                                              {"path", fresh.string()},
                                                              {"addedAt", "2025-01-01T00:00:00Z"}},
                                                             {{"id", "p2"},
                                                              {"name", "stale"},
                                                              {"path", stale.string()},
                                                              {"addedAt", "2025-01-01T00:00:00Z"}}})
                                                    .dump());
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.invoke("scan_agent_sessions", {{"fresh", true}}).contains("ok"));

  // Windows of 1 and 7 days take in just turn m2 with its 3000 tokens. 30 days add m1, 50000 +
  // 3000 = 53000, and the Codex thread. A window of 0 is not empty: it gives all that was seeded.
  struct Window {
    int64_t days;
    int64_t fresh, stale;
  } windows[] = {{1, 3000, 0}, {7, 3000, 0}, {30, 53000, 422000}, {0, 53000, 422000}};
  for (const Window& w : windows) {
    const Json r = host.invoke("usage_report", {{"days", w.days}, {"provider", ""}, {"model", ""}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    // operator[] gives 0 for a project that has no row, so the stale project passes whether it is
    // left out of the answer or listed with 0.
    std::map<std::string, int64_t> rows, local;
    for (const Json& row : r["ok"]["projects"]) rows[row["project"]] = row["totalTokens"];
    for (const Json& l : r["ok"]["local"]) local[l["projectId"]] = l["tokens"];
    EXPECT_EQ(rows["fresh"], w.fresh) << w.days << r.dump();
    EXPECT_EQ(rows["stale"], w.stale) << w.days << r.dump();
    EXPECT_EQ(local["p1"], w.fresh) << w.days;
    EXPECT_EQ(local["p2"], w.stale) << w.days;
  }
}

TEST(UiHostUsage, SearchFilesDiscoveryAndExport) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  Seeded s;
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.invoke("scan_agent_sessions", {{"fresh", true}}).contains("ok"));

  Json r = host.invoke("global_search", {{"query", "checkout"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  std::vector<std::string> kinds;
  for (const Json& h : r["ok"]) kinds.push_back(h["kind"]);
  // The ledger entry comes before the sessions, and the single seeded session file accounts for
  // two hits.
  EXPECT_EQ(kinds, (std::vector<std::string>{"entry", "session", "session"})) << r.dump(2);
  // A one-letter query gives an empty list and no error, although "c" occurs in the seeded text; a
  // query of the wrong type is an error.
  EXPECT_EQ(host.invoke("global_search", {{"query", "c"}})["ok"], Json::array());
  EXPECT_TRUE(host.invoke("global_search", {{"query", 5}}).contains("err"));

  // The id names no registered project, yet the shop's file is found, so it does not narrow the
  // search.
  r = host.invoke("search_project_files", {{"query", "checkout"}, {"projectId", "ignored"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 1u);
  EXPECT_EQ(r["ok"][0]["relative"], "src/checkout.ts");
  // Written while the host runs: the next call must already obey it, and answers with an empty
  // list, not an error. Reading stays off from here on, and discovery and export below still
  // answer.
  write_text(s.home.data_dir() / "permissions.json", R"({"read":false})");
  EXPECT_EQ(host.invoke("search_project_files", {{"query", "checkout"}})["ok"], Json::array());

  r = host.invoke("discover_projects", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 1u) << r.dump(2);
  EXPECT_EQ(r["ok"][0]["path"], s.shop.string());
  EXPECT_EQ(r["ok"][0]["registered"], true);
  EXPECT_EQ(r["ok"][0]["markers"], Json::array({".git", "package.json"}));

  r = host.invoke("export_project_conversations", {{"projectId", "p1"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // The command answers with the path of an export file; its text must hold both the session's
  // prompt and the ledger's summary.
  const std::string text = palimar::testing::read_text(r["ok"].get<std::string>());
  EXPECT_NE(text.find("Fix the checkout flow"), std::string::npos);
  EXPECT_NE(text.find("checkout refactor done"), std::string::npos);
  EXPECT_EQ(host.invoke("export_project_conversations", {{"projectId", "x"}})["err"], "项目不存在");
}

}  // namespace
