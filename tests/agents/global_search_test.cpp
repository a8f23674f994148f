// The workspace search over sources handed in by the test.
#include "agents/global_search.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/text.h"

namespace palimar::agents {
namespace {

struct Fake {
  std::vector<store::Project> projects;
  std::vector<store::LedgerEntry> ledger;
  std::vector<SearchTodo> todos;
  std::vector<AgentSession> sessions;
  std::map<std::string, std::vector<SessionMessage>> transcripts;
  std::vector<std::string> read;  // session ids whose transcript was read
  int loads = 0;

  // Answers from the fake's lists and counts what the search loads.
  class Sources final : public SearchSources {
   public:
    explicit Sources(Fake& fake) : f_(fake) {}
    std::vector<store::Project> projects() const override {
      ++f_.loads;
      return f_.projects;
    }
    store::LedgerList ledger() const override {
      ++f_.loads;
      return std::make_shared<const std::vector<store::LedgerEntry>>(f_.ledger);
    }
    std::vector<SearchTodo> todos(const store::LedgerList&) const override { return f_.todos; }
    std::vector<AgentSession> sessions() const override {
      ++f_.loads;
      return f_.sessions;
    }
    std::vector<SessionMessage> transcript(const AgentSession& session,
                                           size_t limit) const override {
      f_.read.push_back(session.id + ":" + std::to_string(limit));
      return f_.transcripts[session.id];
    }

   private:
    Fake& f_;
  };
  Sources sources() { return Sources(*this); }
};

store::LedgerEntry entry(int i, std::string summary, std::string content = "") {
  store::LedgerEntry e;
  e.id = "e" + std::to_string(i);
  e.project = "p";
  e.kind = "agent_record";
  e.timestamp = "t" + std::to_string(i);
  e.summary = std::move(summary);
  e.content = std::move(content);
  return e;
}

AgentSession session(std::string id, std::string agent_id, std::string title,
                     std::string source = "s.jsonl", uint64_t messages = 3) {
  AgentSession s;
  s.id = std::move(id);
  s.agent_id = std::move(agent_id);
  s.agent = "Agent";
  s.title = std::move(title);
  s.project = "proj";
  s.source = std::move(source);
  s.message_count = messages;
  return s;
}

TEST(GlobalSearch, ShortQueriesReadNothing) {
  Fake f;
  for (const char* q : {"a", "   ", " x "})
    EXPECT_TRUE(search_workspace(q, 40, f.sources()).empty()) << q;
  EXPECT_EQ(f.loads, 0);
}

TEST(GlobalSearch, PassOrderAndWhatEachKindFills) {
  Fake f;
  f.projects = {store::Project{"p1", "alpha", "/w/alpha", "", {}, "", "AbC site", ""},
                store::Project{"p2", "beta", "/w/beta", "", {}, "", "", "notes abc"},
                store::Project{"p3", "gamma", "/w/gamma"}};
  f.todos = {{"t1", "alpha", "fix\nabc", "open"}};
  f.ledger = {entry(1, "old abc"), entry(2, "summary only", "abc in content")};
  f.sessions = {session("s1", "codex", "abc title"), session("s2", "cursor", "abc cursor"),
                session("s3", "claude-code", "other")};
  f.transcripts["s1"] = {{"user", "nothing"}, {"assistant", "here abc is"}};
  f.transcripts["s3"] = {{"user", "ABC!"}};
  const auto hits = search_workspace("  ABC ", 40, f.sources());
  std::vector<std::string> got;
  for (const SearchHit& h : hits) got.push_back(h.kind + ":" + h.title);
  EXPECT_EQ(got, (std::vector<std::string>{"project:AbC site", "project:beta", "todo:fix abc",
                                           "entry:summary only", "entry:…old abc…",
                                           "session:abc title", "session:abc title · …here abc is…",
                                           "session:other · …ABC!…"}));
  EXPECT_EQ(hits[0].subtitle, "/w/alpha");
  EXPECT_EQ(hits[0].project, "alpha");
  EXPECT_EQ(hits[0].project_id, "p1");
  EXPECT_EQ(hits[2].subtitle, "alpha · open");
  EXPECT_EQ(hits[2].todo_id, "t1");
  EXPECT_EQ(hits[3].subtitle, "p · agent_record · t2");
  EXPECT_EQ(hits[3].entry_id, "e2");
  EXPECT_EQ(hits[5].session_id, "s1");
  EXPECT_EQ(hits[5].source, "s.jsonl");
  EXPECT_EQ(hits[5].subtitle, "Agent · proj");
}

TEST(GlobalSearch, LimitsStopEveryPass) {
  Fake f;
  for (int i = 0; i < 45; ++i) f.ledger.push_back(entry(i, "match " + std::to_string(i)));
  auto hits = search_workspace("match", search_limit(std::nullopt), f.sources());
  ASSERT_EQ(hits.size(), 40u);
  EXPECT_EQ(hits[0].entry_id, "e44") << "newest first";
  EXPECT_EQ(search_workspace("match", search_limit(0), f.sources()).size(), 1u);
  EXPECT_EQ(search_limit(500), 80u);

  // Only the 1200 newest entries are looked at.
  Fake g;
  g.ledger.push_back(entry(0, "needle"));
  for (int i = 1; i <= 1200; ++i) g.ledger.push_back(entry(i, "hay"));
  EXPECT_TRUE(search_workspace("needle", 40, g.sources()).empty());
}

TEST(GlobalSearch, TranscriptQuotasCountSessionsRead) {
  Fake f;
  for (int i = 0; i < 31; ++i)
    f.sessions.push_back(session("j" + std::to_string(i), "codex", "t", "a.jsonl"));
  for (int i = 0; i < 25; ++i)
    f.sessions.push_back(session("d" + std::to_string(i), "opencode", "t", "store.db"));
  f.sessions.push_back(session("empty", "claude-code", "t", "a.jsonl", 0));
  f.sessions.push_back(session("nosrc", "codex", "t", "", 4));
  search_workspace("zz", 80, f.sources());
  ASSERT_EQ(f.read.size(), 30u + 24u);
  EXPECT_EQ(f.read.front(), "j0:80");
  EXPECT_EQ(f.read[29], "j29:80");
  EXPECT_EQ(f.read[30], "d0:40");
  EXPECT_EQ(f.read.back(), "d23:40");
}

TEST(SearchSnippet, WindowsOnCharactersOfTheTextItself) {
  const std::string long_text = std::string(10, 'a') + "MATCH" + std::string(485, 'b');
  const std::string ahead = std::string(100, 'x') + "match" + std::string(200, 'y');
  struct Case {
    const char* what;
    std::string text;
    std::string query;
    std::string snippet;
  } cases[] = {
      {"near the start", long_text, "match", "…" + long_text.substr(0, 120) + "…"},
      {"36 before", ahead, "match", "…" + ahead.substr(64, 120) + "…"},
      {"line feeds become blanks", "one\ntwo match", "match", "…one two match…"},
      {"not found keeps 90 characters unchanged", std::string(95, 'q') + "\n", "zz",
       std::string(90, 'q')},
      // "İ" lowers to two code points (i + combining dot), so the lowered text runs ahead of
      // the original; the window must still start 36 characters of the text before the match.
      {"lower case longer than the text", "", "", ""},
  };
  cases[4].text.clear();
  for (int i = 0; i < 40; ++i) cases[4].text += "İ";
  cases[4].text += "needle";
  cases[4].query = "needle";
  cases[4].snippet = "…";
  for (int i = 0; i < 36; ++i) cases[4].snippet += "İ";
  cases[4].snippet += "needle…";
  for (const Case& c : cases) EXPECT_EQ(make_search_snippet(c.text, c.query), c.snippet) << c.what;

  // Cut inside a character's lowered form and in the middle of multi-byte text.
  const std::string greek = "ΣΑΣ ΣΟΦΊΑ";
  EXPECT_TRUE(common::is_valid_utf8(make_search_snippet(greek, common::to_lower("ς σοφία"))));
  // "İ" lowers to "i" and a combining dot; a match that begins at the dot begins at "İ".
  EXPECT_EQ(make_search_snippet("abİx", "\u0307x"), "…abİx…");
}

TEST(SearchSnippet, SecretsAreMaskedAfterTheCut) {
  const std::string key = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";
  // The window starts inside the key: what is left of it must not show.
  const std::string text = "k " + key + std::string(40, ' ') + "find me";
  const std::string s = make_search_snippet(text, "find me");
  EXPECT_EQ(s.find("abcdefghij"), std::string::npos) << s;
  EXPECT_NE(s.find("find me"), std::string::npos);
  EXPECT_EQ(make_search_snippet(key, "zz").find("sk-ant"), std::string::npos);
}

TEST(SearchHitsJson, CommandKeepsFieldOrderCompanionSortsKeys) {
  SearchHit h{"project", "t", "s", "p", "", "", "", "id", "", ""};
  EXPECT_EQ(
      search_hits_ordered_json({h})[0].dump(),
      R"({"kind":"project","title":"t","subtitle":"s","project":"p","sessionId":"","agentId":"","source":"","projectId":"id","todoId":"","entryId":""})");
  EXPECT_EQ(
      search_hits_json({h})[0].dump(),
      R"({"agentId":"","entryId":"","kind":"project","project":"p","projectId":"id","sessionId":"","source":"","subtitle":"s","title":"t","todoId":""})");
}

}  // namespace
}  // namespace palimar::agents
