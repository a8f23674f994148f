#include "store/project_brief.h"

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::store {

Result<std::string> write_project_brief(std::string_view project_id, std::string_view content) {
  std::optional<Project> project = find_project(project_id);
  if (!project) return make_error("项目不存在");
  const fs::path path = project_brief_path(project->name);
  Status s = common::write_file_atomic(path, content);
  if (!s) return make_error("保存失败：" + s.error());
  return common::lossy_utf8(path.string());
}

Result<std::string> get_project_brief(std::string_view project_id) {
  std::optional<Project> project = find_project(project_id);
  if (!project) return make_error("项目不存在");
  // Only a missing brief reads as empty: the page saves back whatever it was shown, so
  // a brief that exists but cannot be read (or is not UTF-8) must not look empty.
  common::FileRead read = common::read_file_state(project_brief_path(project->name));
  if (read.state == common::ReadState::kFailed) return make_error("读取项目指令失败：" + read.error);
  if (!common::is_valid_utf8(read.data)) return make_error("读取项目指令失败：文件不是 UTF-8 文本");
  return std::move(read.data);
}

Result<std::string> save_project_brief(std::string_view project_id, std::string_view content) {
  return write_project_brief(project_id, content);
}

Result<std::string> append_project_brief(std::string_view project_id, std::string_view content) {
  std::optional<Project> project = find_project(project_id);
  if (!project) return make_error("项目不存在");
  const std::string_view item = common::trim(content);
  if (item.empty()) return make_error("内容不能为空");
  const fs::path path = project_brief_path(project->name);

  // A brief that exists but cannot be read is not replaced: its text would be lost.
  // One that is not UTF-8 keeps its bytes; the item is added after them.
  common::FileRead existing = common::read_file_state(path);
  if (existing.state == common::ReadState::kFailed)
    return make_error("写入 Inbox 失败：" + existing.error);
  std::string text = std::move(existing.data);
  const std::string when = common::format_local(common::clock().now(), "%Y-%m-%d %H:%M");
  if (common::is_valid_utf8(text) && common::is_blank(text)) {
    text = "# " + project->name + " · 给 Agent 的指令\n\n";
  } else if (!text.empty() && text.back() != '\n') {
    // Otherwise the item would run on at the end of the last line and not be a task.
    text += '\n';
  }
  text += "- [ ] " + std::string(item) + "  <!-- " + when + " -->\n";
  Status s = common::write_file_atomic(path, text);
  if (!s) return make_error("写入 Inbox 失败：" + s.error());
  return common::lossy_utf8(path.string());
}

}  // namespace palimar::store
