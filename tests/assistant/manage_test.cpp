#include "assistant/manage.h"

#include <gtest/gtest.h>

#include <deque>

#include "assistant_fixture.h"
#include "store/ledger.h"
#include "support/scoped_clock.h"

namespace palimar::assistant {
namespace {

// A model that answers from a queue and remembers what it was shown each round.
struct FakeModel {
  std::deque<Result<std::string>> answers;
  std::vector<std::vector<AssistantMessage>> shown;
  std::vector<std::string> prompts;
  std::function<void()> on_call;

  ChatFn fn() {
    return [this](const store::Config&, std::string_view system,
                  const std::vector<AssistantMessage>& conv) -> Result<std::string> {
      shown.push_back(conv);
      prompts.emplace_back(system);
      if (on_call) on_call();
      if (answers.empty()) return std::string("{\"reply\":\"done\"}");
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

std::string actions(const std::vector<Json>& list, const std::string& reply = "") {
  Json v = {{"actions", list}};
  if (!reply.empty()) v["reply"] = reply;
  return v.dump();
}

Json call(const std::string& tool, Json args = Json::object()) {
  return Json{{"tool", tool}, {"args", std::move(args)}};
}

class AgentManager : public ::testing::Test {
 protected:
  void SetUp() override {
    links.on_append_app_entry = [](const std::string& project, const std::string& kind,
                                   const std::string& content) -> Result<store::LedgerEntry> {
      store::LedgerEntry e;
      e.project = project;
      e.kind = kind;
      e.summary = content;
      e.agent = "Palimar";
      auto id = store::append_ledger_entry(e);
      if (!id) return make_error(id.error());
      e.id = *id;
      return e;
    };
    project = testing::register_test_project(home.path() / "proj", "p1", "Proj");
  }
  std::vector<store::LedgerEntry> records() {
    std::vector<store::LedgerEntry> out;
    for (const auto& e : *store::read_ledger())
      if (e.kind == "agent_record") out.push_back(e);
    return out;
  }
  testing::TempHome home;
  testing::FakeToolLinks links;
  FakeModel model;
  store::Project project;
  std::vector<AssistantMessage> ask{{"user", "请列出项目", {}}};
};

TEST_F(AgentManager, RunsActionsFeedsResultsBackAndWritesOneLedgerLine) {
  model.answers = {actions({call("list_projects"), call("create_todo")}, "看过了"),
                   std::string("{\"reply\":\"完成\",\"thinking\":[\"t1\"]}")};
  auto r = run_agent_manager(links, ask, std::string("manage"), model.fn());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "完成");
  ASSERT_EQ(r->actions.size(), 2u);
  EXPECT_TRUE(r->actions[0].ok);
  EXPECT_EQ(r->actions[0].summary, "p1 | Proj | " + project.path + " | executor=auto | contracts=");
  EXPECT_FALSE(r->actions[1].ok);
  // Round 2 saw the model's own text and both results, fenced as data.
  const auto& seen = model.shown.at(1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].role, "assistant");
  EXPECT_EQ(seen[2].content.rfind("工具 list_projects 执行结果（成功）：\n<<<工具输出开始", 0), 0u);
  EXPECT_NE(seen[3].content.find("（失败）"), std::string::npos);
  EXPECT_NE(model.prompts[0].find("当前权限：manage（管理："), std::string::npos);
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].project, "Palimar");
  EXPECT_EQ(lines[0].summary, "AI 管理者执行：list_projects:ok；create_todo:fail");
  EXPECT_EQ(manage_result_to_value(*r).dump().rfind("{\"reply\":", 0), 0u);
}

TEST_F(AgentManager, KeepsToTheModeLimits) {
  std::vector<Json> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(call("list_projects", Json{{"n", i}}));
  model.answers = {actions(eight)};
  auto r = run_agent_manager(links, ask, std::string("read"), model.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->actions.size(), 6u);

  FakeModel rounds;
  for (int i = 0; i < 7; ++i)
    rounds.answers.push_back(actions({call("list_projects", Json{{"round", i}})}));
  auto seven = run_agent_manager(links, ask, std::string("read"), rounds.fn());
  ASSERT_TRUE(seven);
  EXPECT_EQ(rounds.shown.size(), 6u);
  EXPECT_EQ(seven->reply, "已执行 6 个动作，详见下方记录。");

  // "Manage" with a capital letter is the manage mode.
  FakeModel m;
  m.answers = {actions({call("create_todo", Json{{"project", "Proj"}, {"content", "x"}})})};
  auto manage = run_agent_manager(links, ask, std::string("Manage"), m.fn());
  ASSERT_TRUE(manage);
  EXPECT_EQ(manage->actions.at(0).summary.rfind("该功能尚未就绪", 0), std::string::npos);
}

TEST_F(AgentManager, StopsAtTheThirdIdenticalCall) {
  for (int i = 0; i < 4; ++i)
    model.answers.push_back(i % 2 ? actions({call("list_todos", Json{{"b", 1}, {"a", 2}})})
                                  : actions({call("list_todos", Json{{"a", 2}, {"b", 1}})}));
  auto r = run_agent_manager(links, ask, std::nullopt, model.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->actions.size(), 2u);
  EXPECT_EQ(
      r->reply,
      "检测到重复调用 `list_todos` 且没有进展，已停止本轮。请补充更具体的信息，或让我换一种方式。");
  EXPECT_EQ(model.shown.size(), 3u);
}

TEST_F(AgentManager, AFailedModelCallStillRecordsWhatRan) {
  model.answers = {actions({call("list_projects", Json{{"i", 1}})}),
                   actions({call("list_projects", Json{{"i", 2}})}),
                   Result<std::string>(make_error("API 助理返回 500：boom"))};
  auto r = run_agent_manager(links, ask, std::string("read"), model.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API 助理返回 500：boom");
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].summary, "AI 管理者执行：list_projects:ok；list_projects:ok");

  FakeModel quiet;
  quiet.answers = {std::string("没有要做的。")};
  auto none = run_agent_manager(links, ask, std::string("read"), quiet.fn());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->reply, "没有要做的。");
  EXPECT_EQ(records().size(), 1u);  // no action, no line
}

TEST_F(AgentManager, TheUsersRequestStaysInViewAndSecretsNeverReachTheModel) {
  testing::write_text(home.path() / "proj/keys.txt", "ok line\nAKIAABCDEFGHIJKLMNOP\n");
  for (int i = 0; i < 5; ++i) {
    std::vector<Json> six;
    for (int k = 0; k < 6; ++k)
      six.push_back(call("read_file", Json{{"path", (home.path() / "proj/keys.txt").string()},
                                           {"n", i * 10 + k}}));
    model.answers.push_back(actions(six));
  }
  auto r = run_agent_manager(links, ask, std::string("read"), model.fn());
  ASSERT_TRUE(r);
  for (const auto& seen : model.shown) {
    ASSERT_LE(seen.size(), 20u);
    EXPECT_EQ(seen.front().content, "请列出项目");
    for (const auto& m : seen) EXPECT_EQ(m.content.find("AKIAABCDEF"), std::string::npos);
  }
  EXPECT_NE(model.shown.back().back().content.find("[已脱敏：aws-access-key]"), std::string::npos);
}

TEST_F(AgentManager, ExecuteModeStopsAfterTenMinutes) {
  testing::ScopedClock clock;
  model.on_call = [&] { clock->advance(std::chrono::seconds(301)); };
  for (int i = 0; i < 5; ++i)
    model.answers.push_back(actions({call("list_projects", Json{{"i", i}})}));
  auto r = run_agent_manager(links, ask, std::string("execute"), model.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(model.shown.size(), 2u);  // 602 s have passed before the third round
  EXPECT_EQ(r->reply, "执行已超过 10 分钟，先停在这里；可以继续对话让我接着做。");
}

}  // namespace
}  // namespace palimar::assistant
