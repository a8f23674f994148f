/*
 * Checks which assistant tools a mode or a permission switch lets through, and how loosely typed
 * input from a model is read. The gate is tested by the kind of error that comes back: a refusal
 * has its own opening words, while a complaint about arguments means the call got past the gate.
 * The catalogue and the prompt text are compared with each other, and the gate with lists written
 * out by hand. The remaining tests pin down exact failure texts, argument conversion and the
 * recovery of actions from untidy replies.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "assistant/manage.h"
#include "assistant/model_reply.h"
#include "assistant/tools.h"
#include "assistant_fixture.h"
#include "store/permissions.h"

namespace palimar::assistant {
namespace {

// Written by hand, so the gate is not compared with itself. A tool in neither this set nor the
// next is expected to be refused in read mode and allowed in manage, so a new tool has to be
// sorted here.
const std::set<std::string> kReadTools = {
    "list_projects", "list_todos",   "list_agents",      "list_personas",     "list_sessions",
    "list_skills",   "list_entries", "read_skill",       "read_file",         "search_files",
    "search_skills", "list_commits", "get_task_persona", "read_persona_file", "preview_todo_agent"};
const std::set<std::string> kExecuteTools = {"run_todo", "run_shell", "write_file", "dispatch_todo",
                                             "install_skill_from_url"};

// Only the mode's own refusal counts; an error about a missing argument shows that the tool was
// reached.
bool refused_by_mode(const Result<std::string>& r) {
  return !r && r.error().rfind("当前权限为「", 0) == 0;
}

// Collects names from lines of the form "- a / b {", which gives a and b. The prompt and the
// expression are kept in locals because the iterators refer to both while they run.
std::set<std::string> prompt_tool_names() {
  std::set<std::string> names;
  const std::string prompt = tool_prompt();
  std::regex line("\n- ([a-z_ /]+?) [{]");
  for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), line);
       it != std::sregex_iterator(); ++it) {
    std::string list = (*it)[1];
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(" / ", start);
      names.insert(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      // Steps over the three characters of " / ".
      start = end + 3;
    }
  }
  return names;
}

TEST(ToolGate, TheCatalogueThePromptAndTheModesAgree) {
  std::set<std::string> catalogue;
  for (const auto& t : tool_catalogue()) catalogue.insert(std::string(t.name));
  EXPECT_EQ(catalogue.size(), 43u);
  EXPECT_EQ(prompt_tool_names(), catalogue);

  testing::TempHome home;
  const testing::FakeToolLinks links;
  // Arguments as an array: every required argument is missing, so no tool changes
  // anything, and what answers shows whether the gate let the tool through.
  for (const auto& tool : catalogue) {
    for (const std::string mode : {"read", "manage", "execute"}) {
      SCOPED_TRACE(tool + " in " + mode);
      auto r = run_assistant_tool(links, mode, tool, Json::array());
      // For example, create_todo is refused only in read, run_shell in both read and manage, and
      // list_projects in none of the three.
      bool allowed = mode == "execute" || (mode == "read" && kReadTools.count(tool)) ||
                     (mode == "manage" && !kExecuteTools.count(tool));
      EXPECT_EQ(!refused_by_mode(r), allowed) << (r ? *r : r.error());
      if (!allowed) {
        EXPECT_EQ(r.error(), "当前权限为「" + mode + "」，不能执行 " + tool +
                                 "。请用户在 AI 助手页切换到更高权限。");
      }
    }
  }
  // An unknown name is refused in read mode and unknown elsewhere.
  EXPECT_TRUE(refused_by_mode(run_assistant_tool(links, "read", "format_disk", Json::object())));
  EXPECT_EQ(run_assistant_tool(links, "manage", "format_disk", Json::object()).error(),
            "未知工具「format_disk」；可用工具见系统提示");
  // Mode names are matched exactly, so "Manage" does not even allow a tool that only lists.
  EXPECT_TRUE(
      refused_by_mode(run_assistant_tool(links, "Manage", "list_projects", Json::object())));
}

TEST(ToolGate, ASwitchedOffCapabilityRefusesItsToolsInEveryMode) {
  testing::TempHome home;
  const testing::FakeToolLinks links;
  struct Case {
    const char* capability;
    const char* tool;
    const char* label;
  };
  const Case cases[] = {{"read", "read_file", "读取项目文件"},
                        {"manage", "create_todo", "管理项目与账本"},
                        {"execute", "run_shell", "执行 Agent 与终端命令"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    ASSERT_TRUE(store::set_permission(c.capability, false));
    // Execute mode lets every tool through, so only the switch can refuse here. The label is
    // checked because create_todo would also fail for want of a project.
    auto r =
        run_assistant_tool(links, "execute", c.tool, Json{{"path", "/x"}, {"command", "true"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.label), std::string::npos) << r.error();
    // Switched on again so that the next case has a single capability off.
    ASSERT_TRUE(store::set_permission(c.capability, true));
  }
}

TEST(ToolArguments, FollowTheSharedRules) {
  testing::TempHome home;
  testing::register_test_project(home.path() / "a", "id-a", "Alpha");
  const testing::FakeToolLinks links;
  struct Case {
    const char* tool;
    Json args;
    std::string answer;  // the failure text
  };
  // An id wins over a name: "nope" fails although Alpha exists. A blank id counts as absent, so
  // the third case finds Alpha by name and gets as far as the missing content. The number 42 is
  // not accepted as an id.
  const std::vector<Case> cases = {
      {"create_todo", Json::object(), "缺少 project/project_id；请先调用 list_projects"},
      {"create_todo", Json{{"project_id", "nope"}, {"project", "Alpha"}},
       "找不到项目「nope」；请先调用 list_projects 获取准确 id"},
      {"create_todo", Json{{"project_id", "  "}, {"project", "Alpha"}}, "缺少 content"},
      {"set_todo_status", Json{{"todo_id", 42}}, "缺少 todo_id"},
      {"dispatch_todo", Json::object(), "缺少 todo_id；请先调用 list_todos"},
      {"read_skill", Json::object(), "缺少 skill_id；请先调用 list_skills"},
      {"rename_project", Json{{"project", "Alpha"}}, "缺少 alias（新的显示名）"},
      {"create_project", Json::object(), "缺少项目目录 path"},
      {"run_shell", Json{{"command", "   "}}, "缺少 command"},
      {"fetch_url", Json::object(), "缺少 url"},
      {"search_files", Json::object(), "缺少 query"},
      {"write_file", Json{{"path", "/tmp/x"}}, "缺少 content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    auto r = run_assistant_tool(links, "execute", c.tool, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
  }
  // Only a whole number from 0 up is a count; text, 5.0 and -1 all give nothing, which is
  // different from giving 0.
  EXPECT_EQ(count_arg(Json{{"limit", "5"}}, "limit"), std::nullopt);
  EXPECT_EQ(count_arg(Json{{"limit", 5.0}}, "limit"), std::nullopt);
  EXPECT_EQ(count_arg(Json{{"limit", -1}}, "limit"), std::nullopt);
  EXPECT_EQ(count_arg(Json{{"limit", 0}}, "limit"), 0u);
  // Only a real false switches a flag off; the text "false" leaves it on.
  EXPECT_TRUE(flag_arg(Json{{"attached", "false"}}, "attached"));
  EXPECT_FALSE(flag_arg(Json{{"attached", false}}, "attached"));
}

TEST(ModelReply, ReadsFencedProseAndPartialAnswers) {
  // The doubled fence is stripped and texts are trimmed, after which " a " repeats "a" and is
  // dropped, as is the empty one. Of three actions, the blank name and the bare 3 go, and the one
  // left gets an empty object for its missing args.
  auto fenced = read_model_reply(
      "```json```json\n{\"reply\":\" 好 \",\"thinking\":[\"a\",\" a \",\"\"],\"actions\":"
      "[{\"tool\":\"list_projects\"},{\"tool\":\"  \"},3]}\n```");
  EXPECT_EQ(fenced.reply, "好");
  EXPECT_EQ(fenced.thinking, std::vector<std::string>{"a"});
  ASSERT_EQ(fenced.actions.size(), 1u);
  EXPECT_EQ(fenced.actions[0].args, Json::object());

  // Braces inside a string must not end the object. The two readable objects are merged, actions
  // from the first and reply from the second, and the broken one between them is passed over.
  auto wrapped = read_model_reply(
      "先看看 {\"actions\":[{\"tool\":\"list_todos\",\"args\":{\"x\":\"}{\"}}]} 然后 "
      "{broken} {\"reply\":\"two\"}");
  EXPECT_EQ(wrapped.reply, "two");
  ASSERT_EQ(wrapped.actions.size(), 1u);
  EXPECT_EQ(wrapped.actions[0].args["x"], "}{");

  EXPECT_EQ(read_model_reply("只是普通回答。").reply, "只是普通回答。");
  // Thinking without a reply or actions is an unfinished answer: the fixed text takes its place
  // and the thinking is dropped.
  EXPECT_EQ(read_model_reply("{\"thinking\":[\"x\"]}").reply, kIncompleteActions);
  EXPECT_TRUE(read_model_reply("{\"thinking\":[\"x\"]}").thinking.empty());
  // Prose that mentions "actions" and opens a brace is taken for a cut-off action list, not shown
  // as an answer.
  EXPECT_EQ(read_model_reply("I will use \"actions\" soon {").reply, kIncompleteActions);

  Json many = Json::array();
  for (int i = 0; i < 30; ++i) many.push_back(Json{{"tool", "t" + std::to_string(i)}});
  // Of 30 actions, 24 are kept.
  EXPECT_EQ(read_model_reply(Json{{"actions", many}}.dump()).actions.size(), 24u);
}

}  // namespace
}  // namespace palimar::assistant
