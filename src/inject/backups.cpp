#include "inject/backups.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "common/time.h"
#include "inject/files.h"
#include "store/backups.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::inject {

bool is_millis_stamp(std::string_view s) {
  if (s.size() > 19) {
    const std::string_view extra = s.substr(19);
    if (extra.size() < 2 || extra[0] != '_') return false;
    for (char c : extra.substr(1))
      if (c < '0' || c > '9') return false;
    s = s.substr(0, 19);
  }
  if (s.size() != 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8) {
      if (c != '-') return false;
    } else if (i == 15) {
      if (c != '.') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

namespace {

void prune_group(const std::string& prefix) {
  int64_t keep = store::load_config().backup_keep;
  keep = std::clamp<int64_t>(keep, 1, 50);
  std::error_code ec;
  fs::directory_iterator it(store::backups_dir(), ec);
  if (ec) return;
  struct Item {
    fs::path path;
    fs::file_time_type time;
    std::string name;
  };
  std::vector<Item> items;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".bak")) continue;
    if (name.size() < prefix.size() + 4) continue;
    const std::string_view stamp =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    if (!is_millis_stamp(stamp)) continue;
    std::error_code tec;
    auto t = fs::last_write_time(entry.path(), tec);
    items.push_back({entry.path(), tec ? fs::file_time_type::min() : t, name});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.name > b.name;
  });
  for (size_t i = static_cast<size_t>(keep); i < items.size(); ++i) {
    std::error_code rec;
    fs::remove(items[i].path, rec);
  }
}

}  // namespace

Result<std::optional<std::string>> backup_instruction_file(std::string_view project_name,
                                                           const fs::path& file,
                                                           const fs::path& name_source) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
  std::string name = file_name_text(name_source.empty() ? file : name_source);
  if (name.empty()) name = "instruction";
  const std::string prefix =
      store::backup_name_part(project_name) + "-" + store::backup_name_part(name) + "-";
  Result<fs::path> copy = store::copy_into_backups(file, prefix, ".bak");
  if (!copy) return make_error("备份原文件失败：" + copy.error());
  prune_group(prefix);
  return std::optional<std::string>(path_text(*copy));
}

Status move_to_backups(const fs::path& source, std::string_view name) {
  const fs::path dir = store::backups_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string base = store::backup_name_part(name) + "-" + local_stamp(common::kStampMillis);
  fs::path dest = dir / base;
  for (int n = 1; exists_no_throw(dest) || fs::is_symlink(fs::symlink_status(dest, ec)); ++n) {
    dest = dir / (base + "-" + std::to_string(n));
  }
  fs::rename(source, dest, ec);
  if (ec) return make_error("移动到备份失败：" + ec.message());
  return {};
}

}  // namespace palimar::inject
