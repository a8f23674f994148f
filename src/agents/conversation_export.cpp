/*
 * Gathers a project's sessions and ledger events, renders them as Markdown text and writes that
 * text to a file. render_conversation_export gets its data, the transcript reader and the time as
 * arguments, so it touches no files itself; export_project_conversations supplies them from the
 * store and handles the folder and the write. One character budget is shared by the message texts
 * of the whole export, so early sessions can use up the room of later ones.
 */
#include "agents/conversation_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "agents/folder_names.h"
#include "agents/sessions_list.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/redact.h"
#include "common/text.h"
#include "common/time.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMasked = "[已脱敏]";

// Ledger kinds kept out of the appendix; they do not count towards its line limit.
bool left_out_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kKinds = {"injection",       "git_commit",
                                                             "todo_update",     "usage_event",
                                                             "commit_proposal", "workspace_change"};
  return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

}  // namespace

// A slash is replaced as well, so "a/b" gives the single file name "a-b-conversations.md".
std::string export_file_name(std::string_view name) {
  return replace_code_points(
             name, [](char32_t cp) { return cp == U'_' || common::is_alphanumeric(cp); }, '-') +
         "-conversations.md";
}

bool session_in_project(const AgentSession& s, const store::Project& p) {
  const std::string key = store::normalize_path_key(p.path);
  const std::string cwd = store::normalize_path_key(s.cwd);
  // The character after the shared prefix must be the separator, so the key "c:\app" accepts
  // "c:\app\src" but not "c:\app2". Empty keys are excluded because an empty prefix would fit any
  // folder.
  if (!cwd.empty() && !key.empty() &&
      (cwd == key || (cwd.size() > key.size() && cwd.starts_with(key) && cwd[key.size()] == '\\')))
    return true;
  return s.project == p.name;
}

std::string render_conversation_export(const store::Project& project,
                                       const std::vector<AgentSession>& sessions,
                                       const std::vector<store::LedgerEntry>& ledger,
                                       const TranscriptReader& transcript,
                                       std::string_view exported_at) {
  std::vector<const AgentSession*> matching;
  for (const AgentSession& s : sessions)
    if (session_in_project(s, project)) matching.push_back(&s);

  const std::string display = common::is_blank(project.alias) ? project.name : project.alias;
  std::string out;
  out += "# " + display + " · 对话整合\n\n";
  out += "导出时间：" + std::string(exported_at) + "\n";
  out += "项目路径：" + project.path + "\n\n";
  out +=
      "本文件按会话导出本地可读的对话正文。只存在云端的 Agent "
      "会明确标注，不会用账本日志冒充对话。\n\n";
  // The heading counts the matching sessions in full, while the loop below writes out at most
  // kExportSessions of them.
  out += "## 会话（" + std::to_string(matching.size()) + " 条）\n\n";
  if (matching.empty())
    out += "没有找到可读的本地会话。Trae 云端会话与豆包云端聊天不会写入本地，只能看到元数据。\n\n";

  size_t budget = kExportCharBudget;
  for (size_t i = 0; i < matching.size() && i < kExportSessions; ++i) {
    const AgentSession& s = *matching[i];
    out += "## " + s.agent + " · " + s.title + "\n\n";
    out += "- 更新时间：" + s.updated_at + "\n";
    out += "- 消息数：" + std::to_string(s.message_count) + "\n";
    out += "- Token：" + std::to_string(s.tokens) + "\n";
    out += "- 目录：" + s.cwd + "\n\n";
    // Checked after the session's head is written, so the reader sees at which session the text
    // stops.
    if (budget == 0) {
      out += "> 导出内容已达上限，后续会话省略。\n\n";
      break;
    }
    // An empty reader function is treated like a session without readable messages.
    const std::vector<SessionMessage> messages =
        transcript ? transcript(s, kExportMessages) : std::vector<SessionMessage>{};
    if (messages.empty()) {
      out += "> 该 Agent 的对话正文不落本地（仅在云端，或本地只有工作区元数据）。\n\n";
      continue;
    }
    for (const SessionMessage& m : messages) {
      if (budget == 0) {
        out += "> 导出内容已达上限，后续消息省略。\n\n";
        break;
      }
      // Masking comes before cutting: a secret cut in half might no longer be recognised. The
      // budget is then charged for the masked text actually written. With 100 characters left, a
      // message of 250 is cut to 100, the next one in the session is replaced by the omission
      // note, and a following session gets its head and a note.
      const std::string text = common::redact_secrets(m.text, kMasked);
      const std::string taken = common::truncate_code_points(text, budget);
      budget -= common::count_code_points(taken);
      out += "**";
      // Roles other than "user" are labelled as the AI.
      out += m.role == "user" ? "用户" : "AI";
      out += "**\n\n" + taken + "\n\n---\n\n";
    }
  }

  out += "## 附录：账本事件（最近 40 条）\n\n";
  size_t lines = 0;
  // Walks the ledger from its end, and the counter rises only for lines written, so skipped events
  // do not use up the 40.
  for (auto it = ledger.rbegin(); it != ledger.rend() && lines < kExportLedgerLines; ++it) {
    if (it->project != project.name || left_out_kind(it->kind)) continue;
    out += "- " + it->timestamp + " · " + (it->agent.empty() ? std::string("—") : it->agent) +
           " · " + it->kind + " · " +
           common::redact_secrets(common::replace_all(it->summary, "\n", " "), kMasked) + "\n";
    ++lines;
  }
  if (lines == 0) out += "暂无账本记录。\n";
  return out;
}

Result<std::string> export_project_conversations(std::string_view project_id) {
  const std::optional<store::Project> project = store::find_project(project_id);
  if (!project) return make_error("项目不存在");
  const std::vector<AgentSession> sessions = collect_agent_sessions();
  const store::LedgerList ledger = store::read_ledger();
  // When the ledger cannot be read, this empty list stands in and the conversations are still
  // exported.
  static const std::vector<store::LedgerEntry> kNone;
  const std::string text = render_conversation_export(
      *project, sessions, ledger ? *ledger : kNone, read_agent_transcript,
      common::format_rfc3339_local(common::clock().now()));

  const fs::path dir = store::data_dir() / "exports";
  std::error_code ec;
  // A folder that already exists is not an error here, and the error_code form reports failures
  // without throwing.
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建导出目录失败：" + ec.message());
  const fs::path file = dir / export_file_name(project->name);
  // An earlier export may have been readable by others; the new text replaces it in one
  // step and keeps the file's mode, so the mode is narrowed first.
  ::chmod(file.c_str(), 0600);
  if (auto written = common::write_file_atomic(file, text, fs::perms(0600)); !written)
    return make_error("写入整合文件失败：" + written.error());
  return file.string();
}

}  // namespace palimar::agents
