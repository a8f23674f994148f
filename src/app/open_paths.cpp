#include "app/open_paths.h"
#include "common/path_within.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "common/text.h"
#include "platform/opener.h"
#include "store/paths.h"

namespace palimar::app {
namespace fs = std::filesystem;
namespace {

bool is_network_path(std::string_view p) {
  return p.size() >= 2 && ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/'));
}

Result<fs::path> existing_canonical(std::string_view path) {
  if (is_network_path(path)) return make_error("不支持网络路径");
  std::error_code ec;
  const fs::path p{std::string(path)};
  (void)fs::symlink_status(p, ec);
  if (ec) return make_error("路径不存在");
  fs::path c = fs::canonical(p, ec);
  if (ec) return make_error("路径不存在");
  return c;
}

fs::path canonical_or_plain(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

Status open_path(std::string_view path, const std::vector<std::filesystem::path>& project_paths) {
  auto c = existing_canonical(path);
  PALIMAR_TRY(c);
  std::error_code ec;
  if (fs::is_directory(*c, ec)) return platform::opener().open_default(*c);
  bool allowed = common::path_is_within(*c, canonical_or_plain(store::data_dir()));
  if (!allowed) {
    for (const auto& project_path : project_paths) {
      std::error_code pec;
      const fs::path base = fs::canonical(project_path, pec);
      if (pec) continue;
      if (common::path_is_within(*c, base)) {
        allowed = true;
        break;
      }
    }
  }
  if (!allowed) return make_error("只能打开本地目录、已登记项目或 Palimar 数据目录");
  return platform::opener().show_item(*c);
}

Status open_file(std::string_view path) {
  auto c = existing_canonical(path);
  PALIMAR_TRY(c);
  std::error_code ec;
  if (fs::is_directory(*c, ec)) return platform::opener().open_default(*c);
  struct stat st {};
  const bool executable =
      ::stat(c->c_str(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  const bool desktop_entry = common::to_lower(c->extension().string()) == ".desktop";
  if (executable || desktop_entry) return make_error("出于安全考虑，不能直接打开可执行文件");
  return platform::opener().open_default(*c);
}

}  // namespace palimar::app
