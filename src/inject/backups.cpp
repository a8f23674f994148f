#include "inject/backups.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "common/time.h"
#include "inject/files.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::inject {

bool is_millis_stamp(std::string_view s) {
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
    const std::string_view stamp =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    if (name.size() < prefix.size() + 4 || !is_millis_stamp(stamp)) continue;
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

std::optional<std::string> backup_instruction_file(std::string_view project_name,
                                                   const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::string name = file_name_text(file);
  if (name.empty()) name = "instruction";
  const std::string prefix =
      store::sanitize_file_name(project_name) + "-" + store::sanitize_file_name(name) + "-";
  const fs::path backup =
      store::backups_dir() / (prefix + local_stamp(common::kStampMillis) + ".bak");
  // Start-up creates the folder; should it be gone, a missing backup would let the write
  // go ahead without a copy.
  fs::create_directories(backup.parent_path(), ec);
  fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  prune_group(prefix);
  return path_text(backup);
}

fs::path backup_meta_path(const fs::path& backup) {
  fs::path p = backup;
  p += ".meta.json";
  return p;
}

void write_backup_meta(const fs::path& original, const fs::path& backup) {
  OrderedJson j = OrderedJson::object();
  j["name"] = file_name_text(backup);
  j["original"] = path_text(original);
  j["createdAt"] = common::format_rfc3339_local(std::chrono::system_clock::now());
  std::error_code ec;
  const auto size = fs::file_size(backup, ec);
  j["size"] = ec ? uint64_t{0} : static_cast<uint64_t>(size);
  (void)write_text(backup_meta_path(backup), common::dump_json_pretty(j));
}

Status move_to_backups(const fs::path& source, std::string_view name) {
  const fs::path dir = store::backups_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string base =
      store::sanitize_file_name(name) + "-" + local_stamp(common::kStampMillis);
  fs::path dest = dir / base;
  for (int n = 1; exists_no_throw(dest) || fs::is_symlink(fs::symlink_status(dest, ec)); ++n) {
    dest = dir / (base + "-" + std::to_string(n));
  }
  fs::rename(source, dest, ec);
  if (ec) return make_error("移动到备份失败：" + ec.message());
  return {};
}

}  // namespace palimar::inject
