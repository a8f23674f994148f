#include "agents/evidence_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "agents/folder_names.h"
#include "agents/name_vocabulary.h"
#include "agents/process_probe.h"
#include "agents/shortcut_probe.h"
#include "agents/single_flight_cache.h"
#include "agents/uninstall_probe.h"
#include "common/text.h"

namespace palimar::agents {

namespace fs = std::filesystem;

namespace {

// One per process: the scan describes the machine, whichever detection asks for it.
SingleFlightCache<std::vector<AgentEvidence>>& scan_cache() {
  static SingleFlightCache<std::vector<AgentEvidence>> cache(kEvidenceScanPeriod);
  return cache;
}

struct KnownDataDir {
  std::string_view folder;
  std::string_view name;
};
constexpr KnownDataDir kKnownDesktopDataDirs[] = {
    {"Qianwen", "千问"},  {"com.tencent.yuanbao", "元宝"},
    {"Doubao", "豆包"},   {"kimi-desktop", "Kimi"},
    {"Moonshot", "Kimi"},
};

void scan_home_dot_folders(const fs::path& home, std::vector<AgentEvidence>& out) {
  for (const auto& name : list_entry_names(home)) {
    if (name.empty() || name.front() != '.') continue;
    fs::path path = home / name;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) continue;
    std::string text = common::lossy_utf8(name);
    std::string normalized = normalize_agent_name(text);
    if (normalized.empty() || !contains_agent_keyword(normalized)) continue;
    size_t first = text.find_first_not_of('.');
    out.push_back({text.substr(first == std::string::npos ? text.size() : first),
                   common::lossy_utf8(path.string()), std::string(kKindHomeDir)});
  }
}

}  // namespace

void scan_agent_directories(const fs::path& folder, std::string_view kind,
                            std::vector<AgentEvidence>& out, bool include_programs) {
  for (const auto& name : list_entry_names(folder)) {
    fs::path path = folder / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    bool qualifies = S_ISDIR(st.st_mode) || (include_programs && S_ISREG(st.st_mode) &&
                                             (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)));
    if (!qualifies) continue;
    std::string text = common::lossy_utf8(name);
    if (!contains_agent_keyword(normalize_agent_name(text)) || is_auxiliary_program(text)) continue;
    out.push_back({text, common::lossy_utf8(path.string()), std::string(kind)});
  }
}

std::vector<AgentEvidence> remove_duplicate_evidence(std::vector<AgentEvidence> records) {
  std::set<std::string> seen;
  std::vector<AgentEvidence> out;
  for (auto& r : records) {
    if (seen.insert(common::to_lower(r.name) + "|" + r.evidence).second)
      out.push_back(std::move(r));
  }
  return out;
}

std::vector<AgentEvidence> scan_agent_evidence_uncached(const DetectionRoots& roots) {
  PathIndex index;
  index_path_programs(
      index, roots.path_list ? std::optional<std::string_view>(*roots.path_list) : std::nullopt);
  std::vector<AgentEvidence> out;
  // The user's menu, then the application-data folders, as the user's own traces come first.
  for (const auto& dir : roots.user_menu_dirs) scan_shortcuts(dir, out, index);
  if (!roots.app_data.empty()) scan_agent_directories(roots.app_data, kKindAppData, out);
  for (const auto& dir : roots.system_menu_dirs) scan_shortcuts(dir, out, index);
  for (const auto& dir : roots.desktop_dirs) scan_shortcuts(dir, out, index);
  for (const auto& dir : roots.install_dirs)
    scan_agent_directories(dir, kKindInstallDir, out, true);
  if (!roots.home.empty()) scan_home_dot_folders(roots.home, out);
  auto installed = probe_installed_applications(roots, index);
  out.insert(out.end(), installed.begin(), installed.end());
  if (!roots.local_app_data.empty()) {
    for (const auto& known : kKnownDesktopDataDirs) {
      fs::path path = roots.local_app_data / std::string(known.folder);
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        out.push_back({std::string(known.name), common::lossy_utf8(path.string()),
                       std::string(kKindDataDir)});
      }
    }
  }
  auto processes = list_running_processes(roots.proc_root);
  out.insert(out.end(), processes.begin(), processes.end());
  return remove_duplicate_evidence(std::move(out));
}

std::vector<AgentEvidence> scan_agent_evidence() {
  return scan_cache().get([] { return scan_agent_evidence_uncached(detection_roots()); });
}

void invalidate_evidence_scan() { scan_cache().invalidate(); }

}  // namespace palimar::agents
