#pragma once
// Changing a file the user owns without breaking what the user set up around it: a
// symbolic link stays a link (the file it leads to is written), a file with other hard
// links is rewritten in place so every name sees the change, a file without write
// permission is refused, and a project's file whose real location lies outside the
// project folder is never touched.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::inject {

namespace fs = std::filesystem;

struct UserFile {
  fs::path path;    // the name we were given
  fs::path target;  // where the bytes live: `path`, or the end of its chain of links
  bool link = false;
  // Not empty: the file must be left alone; a sentence for the user saying why.
  std::string refusal;
};

// Follows the links of the final name; refuses only a chain that does not end.
UserFile resolve_user_file(const fs::path& path);
// A project's file by its project-relative name ("/" separators). Besides the above,
// refuses a file, or a folder on its way, whose real location lies outside the project
// folder, and a folder on its way that is a link leading nowhere.
UserFile resolve_project_file(std::string_view project_dir, std::string_view relative_file);

// Writes the whole text to the file's target. Error: the system's text ("Permission
// denied" for a file without write permission, even for a user who could override it).
Status write_user_file(const UserFile& file, std::string_view text);
// The file has nothing of the user's left: a plain file is deleted, while a link's target
// and a file with other hard links are emptied, so the link and the other names stay.
// Errors carry their prefix: "写入失败：{error}" or "删除文件失败：{error}".
Status clear_user_file(const UserFile& file);

}  // namespace palimar::inject
