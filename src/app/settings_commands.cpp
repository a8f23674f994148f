/*
 * Reads and updates the configuration and gathers the figures for the "about" information. Updates
 * run inside a callback of the store, where the patch is applied, the thresholds are checked and
 * other values are brought into range. The size of the data directory comes from a recursive walk
 * whose result is kept for 60 seconds in a process-wide memo. File system errors are taken as
 * error codes, so an unreadable entry lowers a total instead of failing the command.
 */
#include "app/settings_commands.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "app/logs.h"
#include "common/clock.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::app {
namespace fs = std::filesystem;
namespace {

// The last measured size and when it was taken, both guarded by `mutex`; empty until the first
// walk.
struct SizeMemo {
  std::mutex mutex;
  std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> value;
};

SizeMemo& size_memo() {
  static SizeMemo memo;
  return memo;
}

uint64_t memoised_data_size() {
  const auto& clk = common::clock();
  {
    std::lock_guard lock(size_memo().mutex);
    if (size_memo().value &&
        clk.steady_now() - size_memo().value->second < std::chrono::seconds(60)) {
      return size_memo().value->first;
    }
  }
  // Walked without the lock, so a slow walk does not hold up other callers. Two callers that both
  // find the memo stale each walk, and the last to finish sets the value. Its age counts from the
  // end of the walk: at 59 seconds it is reused, at 60 it is measured again.
  const uint64_t size = dir_size(store::data_dir());
  std::lock_guard lock(size_memo().mutex);
  size_memo().value = std::make_pair(size, clk.steady_now());
  return size;
}

}  // namespace

OrderedJson get_config() { return store::config_to_value(store::load_config()); }

Result<OrderedJson> update_config(const store::ConfigPatch& patch) {
  // Tells refused thresholds from a failure of the store, as both come back as an error; only the
  // latter gets the prefix about saving.
  bool refused = false;
  auto saved = store::update_config_file([&](store::Config& c) -> Status {
    store::apply_config_patch(patch, c);
    // Checked after the patch is merged, so a patch with one threshold is tested against the
    // stored value of the other. Equality is refused: with auto_allow_max_lines at 200,
    // split_above_lines must be at least 201.
    if (c.auto_allow_max_lines < 0 || c.auto_allow_max_files < 0 ||
        c.split_above_lines <= c.auto_allow_max_lines ||
        c.split_above_files <= c.auto_allow_max_files || c.max_commits_per_hour < 1) {
      refused = true;
      return make_error("阈值不合法：拆分阈值必须大于自动放行阈值，频率上限至少为 1");
    }
    // Corrected without an error, unlike the thresholds: 0 becomes 1 and 80 becomes 50.
    c.backup_keep = std::clamp<int64_t>(c.backup_keep, 1, 50);
    if (c.gateway_port < 1024) c.gateway_port = 8787;
    return {};
  });
  if (!saved) return make_error(refused ? saved.error() : "保存配置失败：" + saved.error());
  return store::config_to_value(*saved);
}

uint64_t dir_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // symlink_status does not follow links, so a link back to a parent directory cannot make the
    // recursion endless.
    const auto status = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      total += dir_size(it->path());
    } else if (fs::is_symlink(status)) {
      // A link's own size: the length of its target text.
      std::error_code lec;
      const auto target = fs::read_symlink(it->path(), lec);
      if (!lec) total += target.native().size();
    } else {
      const auto size = it->file_size(ec);
      if (!ec) total += size;
      ec.clear();
    }
  }
  return total;
}

const char* shell_version() {
#ifdef PALIMAR_WEBKIT_VERSION
  if (PALIMAR_WEBKIT_VERSION[0] != '\0') return PALIMAR_WEBKIT_VERSION;
#endif
  return "2";
}

OrderedJson get_app_info(size_t installed_agents) {
  uint64_t backup_count = 0;
  uint64_t backup_size = 0;
  std::error_code ec;
  // Counts regular entries at the top level only, unlike dir_size. If the directory cannot be
  // opened, both figures stay 0.
  fs::directory_iterator it(store::backups_dir(), ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const auto status = it->symlink_status(ec);
      if (ec || fs::is_directory(status) || fs::is_symlink(status)) {
        ec.clear();
        continue;
      }
      // Counted before the size is asked for, so a file whose size cannot be read still shows in
      // the count.
      ++backup_count;
      const auto size = it->file_size(ec);
      if (!ec) backup_size += size;
      ec.clear();
    }
  }
  OrderedJson info = OrderedJson::object();
  info["version"] = std::string(kAppVersion);
  info["dataDir"] = common::lossy_utf8(store::data_dir().string());
  // May be up to 60 seconds old, while the backup figures beside it are fresh.
  info["dataSize"] = memoised_data_size();
  info["backupCount"] = backup_count;
  info["backupSize"] = backup_size;
  info["agentCount"] = static_cast<uint64_t>(installed_agents);
  info["shellName"] = kShellName;
  info["shellVersion"] = shell_version();
  return info;
}

}  // namespace palimar::app
