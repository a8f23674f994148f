// The conversation export: its text from fixed inputs, and the written file.
#include "agents/conversation_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/json.h"
#include "store/project.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;

store::Project app() {
  store::Project p;
  p.id = "a1";
  p.name = "app";
  p.alias = "App Web";
  p.path = "/w/app";
  return p;
}

AgentSession session(std::string id, std::string cwd, std::string project = "") {
  AgentSession s;
  s.id = std::move(id);
  s.agent = "Codex CLI";
  s.title = "Title " + s.id;
  s.cwd = std::move(cwd);
  s.project = std::move(project);
  s.updated_at = "2025-03-01T10:00:00+08:00";
  s.message_count = 2;
  s.tokens = -3;
  return s;
}

store::LedgerEntry entry(std::string kind, std::string summary, std::string agent = "codex") {
  store::LedgerEntry e;
  e.project = "app";
  e.kind = std::move(kind);
  e.summary = std::move(summary);
  e.agent = std::move(agent);
  e.timestamp = "2025-03-01T09:00:00+08:00";
  return e;
}

TEST(ConversationExport, GoldenFile) {
  const std::vector<AgentSession> sessions = {session("s1", "/W/App/sub/"),
                                              session("s2", "/w/app2"), session("s3", "", "app"),
                                              session("s4", "/w/app")};
  const std::vector<store::LedgerEntry> ledger = {
      entry("agent_record", "first\nsecond", ""), entry("todo_update", "hidden"),
      entry("agent_record", "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz")};
  const TranscriptReader read = [](const AgentSession& s, size_t limit) {
    EXPECT_EQ(limit, 150u);
    if (s.id == "s3") return std::vector<SessionMessage>{};
    return std::vector<SessionMessage>{{"user", "hi " + s.id},
                                       {"assistant", "token sk-proj-abcdefghijklmnopqrstuvwx"}};
  };
  const std::string text =
      render_conversation_export(app(), sessions, ledger, read, "2025-03-02T08:00:00.000+08:00");
  EXPECT_EQ(text,
            "# App Web · 对话整合\n\n"
            "导出时间：2025-03-02T08:00:00.000+08:00\n"
            "项目路径：/w/app\n\n"
            "本文件按会话导出本地可读的对话正文。只存在云端的 Agent "
            "会明确标注，不会用账本日志冒充对话。\n\n"
            "## 会话（3 条）\n\n"
            "## Codex CLI · Title s1\n\n- 更新时间：2025-03-01T10:00:00+08:00\n- 消息数：2\n"
            "- Token：-3\n- 目录：/W/App/sub/\n\n"
            "**用户**\n\nhi s1\n\n---\n\n**AI**\n\ntoken [已脱敏]\n\n---\n\n"
            "## Codex CLI · Title s3\n\n- 更新时间：2025-03-01T10:00:00+08:00\n- 消息数：2\n"
            "- Token：-3\n- 目录：\n\n"
            "> 该 Agent 的对话正文不落本地（仅在云端，或本地只有工作区元数据）。\n\n"
            "## Codex CLI · Title s4\n\n- 更新时间：2025-03-01T10:00:00+08:00\n- 消息数：2\n"
            "- Token：-3\n- 目录：/w/app\n\n"
            "**用户**\n\nhi s4\n\n---\n\n**AI**\n\ntoken [已脱敏]\n\n---\n\n"
            "## 附录：账本事件（最近 40 条）\n\n"
            "- 2025-03-01T09:00:00+08:00 · codex · agent_record · key [已脱敏]\n"
            "- 2025-03-01T09:00:00+08:00 · — · agent_record · first second\n");
}

TEST(ConversationExport, BudgetAndCounts) {
  std::vector<AgentSession> sessions;
  for (int i = 0; i < 45; ++i) sessions.push_back(session("s" + std::to_string(i), "/w/app"));
  // Each session has two messages of 150,000 characters: the budget runs out in the second
  // session, which then notes the cut, and the third ends the conversations.
  const TranscriptReader read = [](const AgentSession&, size_t) {
    return std::vector<SessionMessage>{{"user", std::string(150000, 'x')},
                                       {"assistant", std::string(150000, 'y')}};
  };
  const std::string text = render_conversation_export(app(), sessions, {}, read, "now");
  EXPECT_NE(text.find("## 会话（45 条）"), std::string::npos);
  EXPECT_NE(text.find("> 导出内容已达上限，后续消息省略。"), std::string::npos);
  EXPECT_NE(text.find("> 导出内容已达上限，后续会话省略。"), std::string::npos);
  EXPECT_EQ(text.find("Title s3\n"), std::string::npos);
  EXPECT_NE(text.find("暂无账本记录。\n"), std::string::npos);
  size_t taken = 0;
  for (size_t pos = 0, lf; pos < text.size(); pos = lf + 1) {
    lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    if (lf - pos > 1000) taken += lf - pos;  // a message body
  }
  EXPECT_EQ(taken, 400000u);

  const std::string none = render_conversation_export(app(), {}, {}, read, "now");
  EXPECT_NE(none.find("## 会话（0 条）\n\n没有找到可读的本地会话。"), std::string::npos);
  EXPECT_EQ(export_file_name("a.b"), "a-b-conversations.md");
  EXPECT_EQ(export_file_name("a-b"), "a-b-conversations.md");
  EXPECT_EQ(export_file_name("项目_1 x"), "项目_1-x-conversations.md");
  EXPECT_EQ(export_file_name(""), "-conversations.md");
}

TEST(ConversationExport, WritesAPrivateFileOrOneOfTheErrors) {
  palimar::testing::TempHome home;
  EXPECT_EQ(export_project_conversations("nope").error(), "项目不存在");
  store::Project p = app();
  p.added_at = "2025-01-01T00:00:00Z";
  palimar::testing::write_text(home.data_dir() / "projects.json",
                               store::projects_to_pretty_json({p}));
  const fs::path file = home.data_dir() / "exports" / "app-conversations.md";
  fs::create_directories(file.parent_path());
  palimar::testing::write_text(file, "old");
  ::chmod(file.c_str(), 0644);
  auto written = export_project_conversations("a1");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, file.string());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(palimar::testing::read_text(file).rfind("# App Web · 对话整合", 0), 0u);
  // Nothing but the export is left in the folder (no temp file of a partial write).
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) files += !e.is_directory();
  EXPECT_EQ(files, 1u);

  // A file where the folder should be: the folder cannot be made.
  fs::remove_all(file.parent_path());
  palimar::testing::write_text(file.parent_path(), "x");
  EXPECT_EQ(export_project_conversations("a1").error().rfind("创建导出目录失败：", 0), 0u);
  fs::remove(file.parent_path());
  // A folder where the file should be: the write fails and nothing else appears.
  fs::create_directories(file / "inner");
  EXPECT_EQ(export_project_conversations("a1").error().rfind("写入整合文件失败：", 0), 0u);
  files = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) files += !e.is_directory();
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace palimar::agents
