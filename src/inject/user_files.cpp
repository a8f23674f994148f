#include "inject/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/file_io.h"
#include "common/own_writes.h"
#include "common/path_within.h"
#include "inject/files.h"

namespace palimar::inject {

namespace {

constexpr int kMaxLinkHops = 40;

std::string refusal_outside(const fs::path& where) {
  return "指令文件位于项目目录之外（" + path_text(where) + "），已跳过（原文件未改动）";
}

// The end of the chain of links starting at `path`, made absolute and with its existing
// folders resolved; none for a chain that loops or cannot be read.
std::optional<fs::path> follow_links(const fs::path& path) {
  fs::path cur = fs::absolute(path);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(cur, ec);
    if (!fs::is_symlink(st)) {
      fs::path resolved = fs::weakly_canonical(cur, ec);
      if (ec) return std::nullopt;
      return resolved;
    }
    const fs::path next = fs::read_symlink(cur, ec);
    if (ec) return std::nullopt;
    cur = next.is_absolute() ? next : cur.parent_path() / next;
  }
  return std::nullopt;
}

bool writable(const struct stat& st, const fs::path& path) {
  // Root passes access(2) for every file; a file with no write bit at all is one the user
  // marked read-only, and that is respected for everyone.
  if ((st.st_mode & 0222) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

Status write_in_place(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return make_error(common::errno_text(errno));
  Status s = common::write_all_fd(fd, text);
  if (s && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    s = make_error(common::errno_text(errno));
  if (s && ::fsync(fd) != 0) s = make_error(common::errno_text(errno));
  if (::close(fd) != 0 && s) s = make_error(common::errno_text(errno));
  return s;
}

}  // namespace

UserFile resolve_user_file(const fs::path& path) {
  UserFile f;
  f.path = path;
  f.target = path;
  std::error_code ec;
  f.link = fs::is_symlink(fs::symlink_status(path, ec));
  if (!f.link) return f;
  auto end = follow_links(path);
  if (!end) {
    f.refusal = "指令文件的链接无法解析，已跳过（原文件未改动）";
    return f;
  }
  f.target = *end;
  return f;
}

UserFile resolve_project_file(std::string_view project_dir, std::string_view relative_file) {
  UserFile f;
  const fs::path dir{std::string(project_dir)};
  const fs::path relative{std::string(relative_file)};
  f.path = dir / relative;
  f.target = f.path;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec || relative.is_absolute()) {
    f.refusal = refusal_outside(f.path);
    return f;
  }
  // Every folder between the project and the file: one that is a link must lead to a
  // real folder inside the project, or writing would create or change files elsewhere.
  fs::path walked = dir;
  for (const fs::path& part : relative.parent_path()) {
    walked /= part;
    const fs::file_status st = fs::symlink_status(walked, ec);
    if (st.type() == fs::file_type::not_found) break;  // created inside the project later
    if (!fs::is_symlink(st)) continue;
    auto end = follow_links(walked);
    if (!end || !fs::is_directory(*end, ec)) {
      f.refusal = "指令文件所在的目录是无效的链接，已跳过（原文件未改动）";
      return f;
    }
    if (!common::path_is_within(*end, root)) {
      f.refusal = refusal_outside(*end);
      return f;
    }
  }
  auto end = follow_links(f.path);
  if (!end) {
    f.refusal = "指令文件的链接无法解析，已跳过（原文件未改动）";
    return f;
  }
  f.link = fs::is_symlink(fs::symlink_status(f.path, ec));
  if (!common::path_is_within(*end, root)) {
    f.refusal = refusal_outside(*end);
    return f;
  }
  f.target = f.link ? *end : f.path;
  return f;
}

Status write_user_file(const UserFile& file, std::string_view text) {
  if (!file.refusal.empty()) return make_error(file.refusal);
  struct stat st {};
  if (::lstat(file.target.c_str(), &st) == 0) {
    if (!writable(st, file.target)) return make_error(common::errno_text(EACCES));
    // Temp + rename would give only this name the new text and cut it off from the
    // others.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return write_in_place(file.target, text);
  }
  return common::write_file_atomic(file.target, text);
}

Status clear_user_file(const UserFile& file) {
  if (!file.refusal.empty()) return make_error(file.refusal);
  struct stat st {};
  if (::lstat(file.target.c_str(), &st) != 0) return {};
  if (!writable(st, file.target)) return make_error("写入失败：" + common::errno_text(EACCES));
  if (file.link || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
    if (Status s = write_user_file(file, ""); !s) return make_error("写入失败：" + s.error());
    return {};
  }
  std::error_code ec;
  const common::OwnWrite ours(file.path);
  fs::remove(file.path, ec);
  if (ec) return make_error("删除文件失败：" + ec.message());
  return {};
}

}  // namespace palimar::inject
