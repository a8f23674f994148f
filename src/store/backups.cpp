#include "store/backups.h"

#include <algorithm>
#include <map>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/broken_file.h"
#include "store/paths.h"
#include "store/permissions.h"

namespace palimar::store {

namespace {

constexpr std::string_view kMetaSuffix = ".meta.json";

// A byte copy that carries the source's last-write time, so that pruning orders a copy
// by when its content was written, like the other makers' copies.
Status copy_keeping_time(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return make_error(ec.message());
  const fs::file_time_type t = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, t, ec);
  return {};
}

}  // namespace

OrderedJson history_entry_to_value(const HistoryEntry& e) {
  OrderedJson out = OrderedJson::object();
  out["name"] = e.name;
  out["original"] = e.original;
  out["createdAt"] = e.created_at;
  out["size"] = e.size;
  return out;
}

Result<HistoryEntry> read_history_meta(std::string_view text) {
  Result<Json> parsed = common::parse_json(text);
  PALIMAR_TRY(parsed);
  if (!parsed->is_object())
    return make_error(
        common::invalid_type(common::describe_json_value(*parsed), "struct HistoryEntry"));
  const Json& obj = *parsed;
  HistoryEntry e;
  for (auto [key, out] : {std::pair{"name", &e.name}, std::pair{"original", &e.original},
                          std::pair{"createdAt", &e.created_at}}) {
    auto it = obj.find(key);
    if (it == obj.end()) return make_error(std::string("missing field `") + key + "`");
    Result<std::string> v = common::read_string(*it);
    PALIMAR_TRY(v);
    *out = std::move(*v);
  }
  auto size = obj.find("size");
  if (size == obj.end()) return make_error("missing field `size`");
  Result<uint64_t> n = common::read_u64(*size);
  PALIMAR_TRY(n);
  e.size = *n;
  return e;
}

fs::path backup_meta_path(const fs::path& copy) {
  return fs::path(copy.string() + std::string(kMetaSuffix));
}

void write_backup_meta(const fs::path& original, const fs::path& copy) {
  HistoryEntry e;
  e.name = common::lossy_utf8(copy.filename().string());
  e.original = common::lossy_utf8(original.string());
  e.created_at = common::format_rfc3339_local(common::clock().now());
  std::error_code ec;
  const uintmax_t size = fs::file_size(copy, ec);
  e.size = ec ? 0 : static_cast<uint64_t>(size);
  (void)common::write_file_atomic(backup_meta_path(copy),
                                  common::dump_json_pretty(history_entry_to_value(e)));
}

std::string backup_name_part(std::string_view text) {
  if (text == ".") return "_";
  if (text == "..") return "__";
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  return out;
}

Result<fs::path> copy_into_backups(const fs::path& source, std::string_view prefix,
                                   std::string_view suffix) {
  const fs::path dir = backups_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string stamp = common::format_local(common::clock().now(), common::kStampMillis);
  const fs::path copy = unique_stamped_path(dir, prefix, stamp, suffix);
  Status copied = copy_keeping_time(source, copy);
  PALIMAR_TRY(copied);
  return copy;
}

std::vector<HistoryEntry> list_history_entries() {
  std::vector<HistoryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(backups_dir(), ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!common::ends_with(name, kMetaSuffix)) continue;
    Result<std::string> text = common::read_file(entry.path());
    if (!text) continue;
    Result<HistoryEntry> record = read_history_meta(*text);
    if (record) out.push_back(std::move(*record));
  }
  return out;
}

std::string backup_group_key(std::string_view file_name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t dash = file_name.find('-', start);
    if (dash == std::string_view::npos) {
      pieces.push_back(file_name.substr(start));
      break;
    }
    pieces.push_back(file_name.substr(start, dash - start));
    start = dash + 1;
  }
  if (pieces.size() < 3) return std::string(file_name);
  std::string key;
  for (size_t i = 0; i + 2 < pieces.size(); ++i) {
    if (i) key += '-';
    key += pieces[i];
  }
  return key;
}

PruneResult prune_backups(uint64_t keep) {
  if (keep == 0) keep = 1;
  PruneResult result;
  struct File {
    fs::path path;
    fs::file_time_type written;
    uint64_t size;
  };
  std::map<std::string, std::vector<File>> groups;
  std::error_code ec;
  fs::directory_iterator it(backups_dir(), ec);
  if (ec) return result;
  for (const fs::directory_entry& entry : it) {
    std::error_code fec;
    if (entry.symlink_status(fec).type() != fs::file_type::regular) continue;
    const fs::file_time_type written = entry.last_write_time(fec);
    if (fec) continue;
    const uintmax_t size = entry.file_size(fec);
    if (fec) continue;
    groups[backup_group_key(entry.path().filename().string())].push_back(
        File{entry.path(), written, static_cast<uint64_t>(size)});
  }
  for (auto& [key, files] : groups) {
    std::stable_sort(files.begin(), files.end(),
                     [](const File& a, const File& b) { return a.written > b.written; });
    for (size_t i = keep; i < files.size(); ++i) {
      std::error_code rec;
      if (fs::remove(files[i].path, rec) && !rec) {
        ++result.removed;
        result.freed += files[i].size;
      }
    }
  }
  return result;
}

Result<OrderedJson> list_history(std::optional<uint64_t> limit) {
  std::vector<HistoryEntry> entries = list_history_entries();
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const HistoryEntry& a, const HistoryEntry& b) { return a.created_at > b.created_at; });
  const uint64_t n = std::clamp<uint64_t>(limit.value_or(50), 1, 200);
  if (entries.size() > n) entries.resize(n);
  OrderedJson out = OrderedJson::array();
  for (const HistoryEntry& e : entries) out.push_back(history_entry_to_value(e));
  return out;
}

Result<std::string> restore_history(std::string_view name) {
  Status allowed = require_permission(Capability::kManage);
  PALIMAR_TRY(allowed);
  if (name.find_first_of("/\\:") != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return make_error("备份名不合法");
  }
  const fs::path dir = backups_dir();
  const fs::path copy = dir / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return make_error("备份文件不存在");

  Result<std::string> meta_text = common::read_file(backup_meta_path(copy));
  Result<HistoryEntry> meta =
      meta_text ? read_history_meta(*meta_text) : Result<HistoryEntry>(make_error(""));
  if (!meta) return make_error("该备份没有原始路径记录，无法自动还原");
  const fs::path original(meta->original);
  if (!original.is_absolute()) return make_error("备份中的原始路径不合法");

  if (fs::exists(fs::symlink_status(original, ec))) {
    Result<fs::path> current = copy_into_backups(original, "restore-", ".bak");
    if (!current) return make_error("备份当前文件失败：" + current.error());
    write_backup_meta(original, *current);
  }
  if (original.has_parent_path()) {
    fs::create_directories(original.parent_path(), ec);
    if (ec) return make_error("创建目录失败：" + ec.message());
  }
  Result<std::string> bytes = common::read_file(copy);
  if (!bytes) return make_error("还原失败：" + bytes.error());
  // A link into a dotfiles folder stays a link, as when the contract was written.
  Status written = common::write_file_atomic_through_link(original, *bytes);
  if (!written) return make_error("还原失败：" + written.error());
  return "已还原 " + common::lossy_utf8(original.string());
}

Result<OrderedJson> cleanup_backups(uint64_t keep) {
  const PruneResult r = prune_backups(keep);
  OrderedJson out = OrderedJson::object();
  out["removed"] = r.removed;
  out["freed"] = r.freed;
  return out;
}

}  // namespace palimar::store
