#include "work/executor.h"

#include <gtest/gtest.h>

#include "store/agent_catalog.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;

// The command is set only on request, and then equals the id. Without it, FixtureSources treats
// the agent as not launchable unless its id is "ide-ok".
agents::DetectedAgent agent(const std::string& id, bool installed, bool command,
                            const std::string& category = "cli") {
  agents::DetectedAgent a;
  a.id = id;
  a.name = "Agent " + id;
  a.installed = installed;
  a.category = category;
  if (command) a.command = id;
  return a;
}

// What the fixture's lists hold; "ide-ok" stands for an app whose program is found.
class FixtureSources : public ExecutorSources {
 public:
  FixtureSources(const std::vector<agents::DetectedAgent>& detected,
                 const std::vector<agents::AgentSession>& sessions,
                 const std::vector<store::LedgerEntry>& ledger)
      : detected_(detected), sessions_(sessions), ledger_(ledger) {}
  std::vector<agents::DetectedAgent> detected() const override { return detected_; }
  std::vector<agents::AgentSession> sessions() const override { return sessions_; }
  store::LedgerList ledger() const override {
    // Copies the entries at the time of the call, so a list already handed out does not change
    // when a test edits ledger_ afterwards.
    return std::make_shared<const std::vector<store::LedgerEntry>>(ledger_);
  }
  std::vector<std::string> project_hints(const std::string&) const override { return {}; }
  std::vector<std::string> running_agent_ids() const override { return {}; }
  bool launchable(const agents::DetectedAgent& a) const override {
    return a.command.has_value() || a.id == "ide-ok";
  }

 private:
  // References, not copies: a test can assign new lists between two calls and the next call sees
  // them. The vectors must outlive this object.
  const std::vector<agents::DetectedAgent>& detected_;
  const std::vector<agents::AgentSession>& sessions_;
  const std::vector<store::LedgerEntry>& ledger_;
};

class ExecutorTest : public WorkTest {
 protected:
  const ExecutorSources& sources() const { return sources_; }
  store::Project project() {
    store::Project p;
    p.name = "app";
    p.path = "C:\\Work\\App";
    return p;
  }
  // These three stand before sources_, which binds to them, so they are also destroyed after it.
  // Assigning a new list keeps the same vector object, and the references stay valid.
  std::vector<agents::DetectedAgent> detected_;
  std::vector<agents::AgentSession> sessions_;
  std::vector<store::LedgerEntry> ledger_;
  FixtureSources sources_{detected_, sessions_, ledger_};
};

TEST_F(ExecutorTest, TheRequestedAgentIsTheOnlyOneTried) {
  detected_ = {agent("codex", false, true), agent("claude-code", true, true),
               agent("cursor", true, false)};
  // codex has a command but is not installed. claude-code could run, yet a named request gets no
  // substitute.
  EXPECT_FALSE(resolve_todo_executor(project(), std::string("codex"), false, sources()));
  EXPECT_FALSE(
      resolve_todo_executor(project(), std::string("cursor"), false, sources()));  // not launchable
  // An empty request counts as no request, so the usual order applies and the one usable agent is
  // found.
  EXPECT_EQ(resolve_todo_executor(project(), std::string(""), false, sources())->id, "claude-code");
}

TEST_F(ExecutorTest, ProjectChoiceSessionsAndRecordsComeBeforeTheFixedList) {
  detected_ = {agent("codex", true, true), agent("claude-code", true, true),
               agent("aider", true, true), agent("cursor", true, false, "ide"),
               agent("ide-ok", true, false, "ide")};
  store::Project p = project();
  p.executor_agent = " aider ";
  EXPECT_EQ(resolve_todo_executor(p, std::nullopt, false, sources())->id, "aider");

  agents::AgentSession a, b, other;
  a.agent_id = "codex";
  // Forward slashes, a trailing slash, other letter case and a subfolder all still match the
  // project path C:\Work\App.
  a.cwd = "C:/Work/App/";
  a.updated_at = "2025-01-02";
  b.agent_id = "ide-ok";
  b.cwd = "c:\\work\\app\\sub";
  b.updated_at = "2025-01-02";
  other.agent_id = "aider";
  // Shares the leading text of the project path but is another folder. With its 2030 time it would
  // come first if a plain prefix were enough.
  other.cwd = "C:\\Work\\Application";
  other.updated_at = "2030";
  sessions_ = {a, b, other};
  EXPECT_EQ(executor_candidates(project(), sources()).front(), "ide-ok");  // the later of a tie

  store::LedgerEntry record;
  record.kind = "agent_record";
  record.project = "app";
  record.agent = "palimar";  // not the program's own name in this case: no catalogue entry
  ledger_ = {record};
  sessions_.clear();
  // Candidates are not filtered by detection: "doubao" is not in detected_ and still leads.
  // Whether an agent can be used is decided when resolving.
  EXPECT_EQ(executor_candidates(project(), sources()).front(), "doubao");  // the fixed list
  EXPECT_EQ(resolve_todo_executor(project(), std::nullopt, false, sources())->id,
            "codex");  // cursor is installed but cannot be started

  // preferCli: agents with a command go ahead of an earlier installed IDE.
  p.executor_agent = "";
  p.agents = {"ide-ok", "claude-code"};
  EXPECT_EQ(resolve_todo_executor(p, std::nullopt, false, sources())->id, "ide-ok");
  EXPECT_EQ(resolve_todo_executor(p, std::nullopt, true, sources())->id, "claude-code");
}

TEST_F(ExecutorTest, ThePreviewNamesTheAgentAndHowItRuns) {
  todo("t", "2025-01-01T00:00:00Z");
  todo("x", "2025-01-01T00:00:00Z", "unregistered");
  detected_ = {agent("claude-code", true, true)};
  EXPECT_EQ(*describe_todo_executor("t", sources()), "Agent claude-code（CLI）");
  detected_ = {agent("ide-ok", true, false, "ide")};
  EXPECT_EQ(describe_todo_executor("t", sources()).value(), "未检测到可启动的项目 Agent");
  EXPECT_EQ(describe_todo_executor("zz", sources()).error(), "待办不存在");
  EXPECT_EQ(describe_todo_executor("x", sources()).error(), "待办对应的项目未登记");
}

// What the card and the todo show is what the launch resolves: one resolution for every
// project, and a name a result file left ("Agent") is never taken for an agent.
TEST_F(ExecutorTest, ProjectsShowTheExecutorTheLaunchResolvesAndPlaceholdersAreNoAgents) {
  for (const char* none : {"Agent", "Palimar", "通用契约", "  ", "someone"})
    EXPECT_EQ(recorded_agent_id(none), "") << none;
  EXPECT_EQ(recorded_agent_id("codex"), "codex");
  EXPECT_EQ(recorded_agent_id(store::find_catalog_agent("claude-code")->name), "claude-code");

  detected_ = {agent("codex", true, true), agent("claude-code", true, true),
               agent("cursor", true, false, "ide")};
  store::LedgerEntry codex_record;
  codex_record.kind = "agent_record";
  codex_record.project = "app";
  codex_record.agent = "codex";
  codex_record.timestamp = "2025-01-01T00:00:00Z";
  store::LedgerEntry placeholder = codex_record;
  placeholder.agent = "Agent";
  // A day newer than the codex record, so it would win if its agent name were accepted.
  placeholder.timestamp = "2025-01-02T00:00:00Z";
  ledger_ = {codex_record, placeholder};

  store::Project recorded = project();
  store::Project chosen = project();
  chosen.name = "web";
  chosen.executor_agent = "claude-code";
  store::Project gone = project();
  gone.name = "old";
  // An agent that is not detected: the resolution has to move on, and both ways of resolving must
  // move on to the same one.
  gone.executor_agent = "not-installed";
  const std::vector<store::Project> projects = {recorded, chosen, gone};

  // Counts the program searches.
  struct Counted : FixtureSources {
    using FixtureSources::FixtureSources;
    bool launchable(const agents::DetectedAgent& a) const override {
      ++searches;
      return a.command.has_value();
    }
    // Mutable because launchable is const in the interface.
    mutable int searches = 0;
  } counted{detected_, sessions_, ledger_};
  const int& searches = counted.searches;
  const auto shown = resolve_project_executors(
      projects, sessions_, detected_,
      std::make_shared<const std::vector<store::LedgerEntry>>(ledger_), counted);
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < projects.size(); ++i) {
    SCOPED_TRACE(projects[i].name);
    // Goes through sources(), not counted, so these calls do not add to the number of searches
    // checked below.
    const auto launched = resolve_todo_executor(projects[i], std::nullopt, false, sources());
    ASSERT_TRUE(shown[i] && launched);
    EXPECT_EQ(shown[i]->id, launched->id);
  }
  // The newest real record wins over the newer placeholder; the fixed list is not reached.
  EXPECT_EQ(shown[0]->id, "codex");
  EXPECT_EQ(shown[1]->id, "claude-code");
  // Three projects each asking about three agents could take nine searches. The limit of three
  // means the work is not repeated for each project.
  EXPECT_LE(searches, 3);
}

}  // namespace
}  // namespace palimar::work
