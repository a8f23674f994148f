#pragma once
// The project brief: one Markdown file per project in the inbox folder, holding the
// user's standing instructions for the agents that work on the project.

#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::store {

// Replaces the brief with `content` unchanged; answers its path. "项目不存在",
// "保存失败：<cause>". The inbox folder is not created here.
Result<std::string> write_project_brief(std::string_view project_id, std::string_view content);

// ---- Commands (none is limited to the main window) ----

// The brief's text; empty when there is none or it cannot be read.
Result<std::string> get_project_brief(std::string_view project_id);
Result<std::string> save_project_brief(std::string_view project_id, std::string_view content);
// Adds "- [ ] <content>  <!-- <%Y-%m-%d %H:%M> -->", with a header first when the brief
// is blank; "内容不能为空" for blank content. Answers the brief's path.
Result<std::string> append_project_brief(std::string_view project_id, std::string_view content);

}  // namespace palimar::store
