/*
 * Answers chat questions and suggests commit messages. Chat puts the local context into the system
 * prompt and goes through the ChatFn it is given, so the caller decides how the model is reached.
 * The suggestion builds its own request instead: it checks the project, then the model and key,
 * collects the diff, sends it, and reduces the reply to one line. Each of these steps can end it
 * with an error before anything is sent.
 */
#include "assistant/chat.h"

#include "assistant/chat_client.h"
#include "assistant/context.h"
#include "common/text.h"
#include "git/git_runner.h"
#include "store/container.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

constexpr size_t kDiffChars = 12000;
constexpr size_t kUntrackedNames = 30;

// Runs git in dir and returns its output. A failed run gives an empty string, which
// commit_diff_text cannot tell from having no changes, so it moves on to its next source.
std::string diff_of(const std::string& dir, std::vector<std::string> args) {
  // A repository's own settings must not make git run programs of its choosing while we
  // only look: no filesystem monitor, no external diff, no text conversion.
  std::vector<std::string> full = {"-c", "core.fsmonitor=false"};
  // The -c setting is an option of git itself and has to stand before the subcommand, so the
  // caller's arguments follow it.
  for (auto& a : args) full.push_back(std::move(a));
  git::GitCall call;
  call.args = std::move(full);
  call.max_output = size_t{4} << 20;
  auto out = git::run_git_raw(dir, call);
  return out ? out->out : std::string();
}

}  // namespace

Result<std::string> ask_assistant(const std::string& context,
                                  const std::vector<AssistantMessage>& messages,
                                  const store::Config& config, const ChatFn& chat) {
  const std::string system =
      "你是 Palimar 工作台内的本地 AI 助理。你了解用户本地的项目、账本、待办与 Agent "
      "会话摘要。回答要简洁、具体、可执行，不要编造账本里没有的事实。\n\n本地上下文：\n" +
      context;
  return chat(config, system, messages);
}

Result<std::string> assistant_chat(const ToolLinks& links,
                                   const std::vector<AssistantMessage>& messages,
                                   const ChatFn& chat) {
  const store::Config config = store::load_config();
  return ask_assistant(build_chat_context(links), messages, config, chat);
}

std::string commit_diff_text(const std::string& dir) {
  // Zero context lines leave only the changed lines and their headers, so more of the change fits
  // under the character limit.
  std::string text = diff_of(
      dir, {"diff", "--cached", "--no-color", "--no-ext-diff", "--no-textconv", "--unified=0"});
  if (common::is_blank(text))
    text = diff_of(dir, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--unified=0"});
  if (common::is_blank(text)) {
    // With -z the names come NUL-separated and unquoted, so a name containing spaces or a line
    // break stays one record.
    const std::string names = diff_of(dir, {"ls-files", "-z", "--others", "--exclude-standard"});
    text.clear();
    size_t n = 0;
    for (std::string_view name : git::nul_records(names)) {
      // Of 31 untracked files the first 30 are named and the last is left out without a note.
      if (n++ >= kUntrackedNames) break;
      if (!text.empty()) text += "\n";
      text += "新增文件：" + common::lossy_utf8(name);
    }
  }
  if (common::is_blank(text)) return std::string();
  return mask_for_model(common::truncate_code_points(text, kDiffChars));
}

Result<std::string> suggest_commit_message(const ChatEndpoint& endpoint,
                                           const std::string& project_id) {
  auto project = store::find_project(project_id);
  if (!project) return make_error("项目不存在");
  // Refused before the key lookup, so a container folder causes no keyring access.
  if (store::is_container(*project))
    return make_error(
        "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  const store::Config config = store::load_config();
  std::string model;
  auto key = checked_model_and_key(endpoint.keys, config, model);
  PALIMAR_TRY(key);
  const std::string diff = commit_diff_text(project->path);
  // Nothing to summarise ends here, before any request is made.
  if (diff.empty()) return make_error("当前没有可总结的改动");

  Json messages = Json::array();
  messages.push_back(
      Json{{"content",
            "你是 Git 提交信息助手。只输出一行 conventional commit 信息（如 feat: ... / fix: "
            "...），中文或英文均可，不要解释，不要引号，不超过 72 字。"},
           {"role", "system"}});
  messages.push_back(
      Json{{"content", "请为以下 diff 生成提交信息：\n\n" + diff}, {"role", "user"}});
  Json body = Json::object();
  body["max_tokens"] = 120;
  body["messages"] = std::move(messages);
  body["model"] = model;
  body["temperature"] = 0.2;
  auto reply =
      send_chat_request(endpoint, config, *key, common::dump_json(body), std::chrono::seconds(30));
  PALIMAR_TRY(reply);
  auto parsed = common::parse_json(*reply);
  if (!parsed) return make_error("解析 API 响应失败：" + parsed.error());
  std::string content;
  const Json& v = *parsed;
  // Each level is checked before it is indexed. A reply of another shape leaves content empty and
  // ends in the no-content error below.
  if (v.is_object() && v.contains("choices") && v["choices"].is_array() && !v["choices"].empty() &&
      v["choices"][0].is_object() && v["choices"][0].contains("message") &&
      v["choices"][0]["message"].is_object() && v["choices"][0]["message"].contains("content") &&
      v["choices"][0]["message"]["content"].is_string())
    content = v["choices"][0]["message"]["content"].get<std::string>();
  // c is a view into content, so content must stay unchanged while c and line are in use.
  std::string_view c = common::trim(content);
  while (!c.empty() && c.front() == '"') c.remove_prefix(1);
  while (!c.empty() && c.back() == '"') c.remove_suffix(1);
  if (common::is_blank(c)) return make_error("API 助理没有返回内容");
  size_t start = 0;
  // Returns the first non-blank line: "\nfix: a\nwhy" gives "fix: a". The prompt asks for at most
  // 72 characters, but a longer line is accepted and cut at 100 code points.
  while (start <= c.size()) {
    size_t end = c.find('\n', start);
    std::string_view line =
        common::trim(c.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) return common::truncate_code_points(line, 100);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return make_error("API 助理没有返回内容");
}

}  // namespace palimar::assistant
