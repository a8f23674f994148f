/*
 * Checks that Trae sessions are read in two passes: first the workspace folders, whose
 * workspace.json names the project and whose state.vscdb holds the input history, then the trusted
 * folders listed in the global state.vscdb. The tests write small SQLite files for these
 * databases, under a TempHome laid out like the settings folders of Trae CN and Trae.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "agents/sessions_sources.h"
#include "common/hash.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::make_sqlite;
using testing::set_mtime;
using testing::TempHome;
using testing::write_text;

// A quote inside the text is doubled, so it's becomes 'it''s' and cannot end the literal early.
std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

void item_db(const fs::path& db, const std::string& key, const std::string& value) {
  make_sqlite(db,
              {"CREATE TABLE ItemTable(key TEXT, value)",
               "INSERT INTO ItemTable VALUES (" + sql_text(key) + ", " + sql_text(value) + ")"});
}

std::string encode_spaces(const std::string& p) {
  std::string out;
  for (char c : p) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// Recomputes the id of a trusted folder: the 64-bit FNV-1a hash of its path in hex, without
// leading zeros. At most 6 + 16 characters and the terminator are written, so 32 bytes are enough.
std::string trust_id(const std::string& text) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "trust-%llx",
                static_cast<unsigned long long>(common::fnv1a64(text)));
  return hex;
}

TEST(TraeSessions, WorkspacesThenTrustedFolders) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path h = home.path();
  const fs::path app = h / "work" / "My App";
  const fs::path web = h / "work" / "web";
  const fs::path api = h / "work" / "api";
  for (const auto& d : {app, web, api, h / "Desktop", h / ".trae" / "sandbox",
                        h / "x" / "Trae CN" / "ProjectWorkspaces" / "p"})
    fs::create_directories(d);
  const fs::path cn = h / ".config" / "Trae CN" / "User";
  const fs::path intl = h / ".config" / "Trae" / "User";

  // cn1 gets no state.vscdb, so its title falls back to the product and folder name, while source
  // still gives the path where the database would be.
  write_text(cn / "workspaceStorage" / "cn1" / "workspace.json",
             R"({"folder":"file://)" + web.string() + R"("})");
  write_text(intl / "workspaceStorage" / "w1" / "workspace.json",
             R"({"folder":"file://)" + encode_spaces(app.string()) + R"("})");
  // The last input becomes the title and the number of inputs the message count, here 3.
  item_db(intl / "workspaceStorage" / "w1" / "state.vscdb", "icube-ai-agent-storage-input-history",
          R"([{"inputText":"a"},{"inputText":"b"},{"inputText":"Refactor the parser"}])");
  set_mtime(intl / "workspaceStorage" / "w1" / "state.vscdb", 1700000000);
  // w2 to w4 must give nothing: a workspace file instead of a folder, a path with a NUL, and text
  // that is not JSON.
  write_text(intl / "workspaceStorage" / "w2" / "workspace.json",
             R"({"workspace":"file://)" + (h / "work" / "file.code-workspace").string() + R"("})");
  write_text(h / "work" / "file.code-workspace", "{}");
  write_text(intl / "workspaceStorage" / "w3" / "workspace.json",
             R"({"folder":"file://)" + web.string() + R"(%00"})");
  write_text(intl / "workspaceStorage" / "w4" / "workspace.json", "not json");

  Json trust = {{"uriTrustInfo", Json::array()}};
  auto add = [&](const Json& uri) { trust["uriTrustInfo"].push_back({{"uri", uri}}); };
  // The home folder, Desktop, the root and Trae's own folders are not projects, so the first five
  // entries are dropped even though the folders exist.
  add({{"fsPath", h.string()}});
  add({{"fsPath", (h / "Desktop").string()}});
  add({{"fsPath", "/"}});
  add({{"fsPath", (h / ".trae" / "sandbox").string()}});
  add({{"fsPath", (h / "x" / "Trae CN" / "ProjectWorkspaces" / "p").string()}});
  // Claimed by cn1, so the check for repeats reaches across both installations.
  add({{"fsPath", web.string()}});  // a workspace of the first pass already
  add({{"path", api.string()}});
  add({{"fsPath", api.string()}});  // twice: one record
  add({{"fsPath", "//server/share"}});
  item_db(intl / "globalStorage" / "state.vscdb", "content.trust.model.key", trust.dump());
  // A trusted folder has no history here; its own modification time dates the record.
  set_mtime(api, 1600000000);

  std::vector<AgentSession> out;
  read_trae_sessions(out);
  std::vector<std::string> got;
  for (const auto& s : out) got.push_back(describe(s));
  const std::string cn_db = (cn / "workspaceStorage" / "cn1" / "state.vscdb").string();
  const std::string w1_db = (intl / "workspaceStorage" / "w1" / "state.vscdb").string();
  const std::string global = (intl / "globalStorage" / "state.vscdb").string();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(out[0].id, "cn1");
  EXPECT_EQ(out[0].agent_id, "trae-cn");
  EXPECT_EQ(out[0].title, "Trae CN 工作区 · web");
  EXPECT_EQ(out[0].cwd, web.string());
  EXPECT_EQ(out[0].source, cn_db);
  EXPECT_EQ(got[1], "{w1 | trae | Trae | Refactor the parser | My App | " + app.string() +
                        " | 2023-11-15T06:13:20+08:00 | 3 | " + w1_db + " | 0}");
  EXPECT_EQ(got[2], "{" + trust_id(api.string()) + " | trae | Trae | Trae 工作区 · api | api | " +
                        api.string() + " | 2020-09-13T20:26:40+08:00 | 0 | " + global + " | 0}");
}

TEST(TraeSessions, TrustedFoldersKeepTheFortyNewest) {
  TempHome home;
  const fs::path h = home.path();
  Json trust = {{"uriTrustInfo", Json::array()}};
  for (int i = 0; i < 50; ++i) {
    const fs::path d = h / "t" / ("f" + std::to_string(i));
    fs::create_directories(d);
    // f49 is the newest, so 40 records reach down to f10.
    set_mtime(d, 1600000000 + i);
    trust["uriTrustInfo"].push_back({{"uri", {{"fsPath", d.string()}}}});
  }
  item_db(h / ".config" / "Trae CN" / "User" / "globalStorage" / "state.vscdb",
          "content.trust.model.key", trust.dump());
  std::vector<AgentSession> out;
  read_trae_sessions(out);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out.front().project, "f49");
  EXPECT_EQ(out.back().project, "f10");
  EXPECT_EQ(out.front().agent, "Trae CN");
}

// The first test builds its expected id with the same trust_id, so only this fixed value would
// notice a change in the hash.
TEST(TraeSessions, KnownAnswerOfTrustIds) { EXPECT_EQ(trust_id("abc"), "trust-e71fa2190541574b"); }

}  // namespace
}  // namespace palimar::agents
