// The three stand-in sources of installed applications, read at the places the platform
// layer names (detection roots).

#include <functional>
#include <system_error>
#include <thread>

#include "agents/desktop_entry.h"
#include "agents/folder_names.h"
#include "agents/name_vocabulary.h"
#include "agents/uninstall_probe.h"
#include "common/text.h"
#include "platform/bounded_read.h"

namespace palimar::agents {

namespace {

constexpr size_t kMaxStatusBytes = size_t{64} << 20;
constexpr size_t kMaxFileListBytes = size_t{8} << 20;

}  // namespace

std::vector<UninstallBlock> dpkg_blocks(const DetectionRoots& roots, const PathIndex& index) {
  std::vector<UninstallBlock> out;
  auto text = platform::read_file_prefix(roots.dpkg_status, kMaxStatusBytes);
  if (!text) return out;
  for (const auto& package : parse_dpkg_status(common::lossy_utf8(*text))) {
    // Only names that could become an agent are worth reading a file list for.
    if (!contains_agent_keyword(normalize_agent_name(package.name)) || is_support_package(package))
      continue;
    // The file list exists exactly while the package is installed; a package installed
    // per architecture keeps it under its qualified name.
    std::optional<std::string> files;
    fs::path list = roots.dpkg_info_dir / (package.name + ".list");
    files = platform::read_file_prefix(list, kMaxFileListBytes);
    if (!files && !package.architecture.empty()) {
      list = roots.dpkg_info_dir / (package.name + ":" + package.architecture + ".list");
      files = platform::read_file_prefix(list, kMaxFileListBytes);
    }
    if (!files) continue;
    const PackageFiles what = package_files(*files, index);
    if (!what.program && !what.desktop_entry) continue;
    UninstallBlock b;
    b.key_path = common::lossy_utf8(list.string());
    b.values["displayname"] = package.name;
    if (what.program) b.values["displayicon"] = *what.program;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<UninstallBlock> flatpak_blocks(const DetectionRoots& roots) {
  std::vector<UninstallBlock> out;
  for (const auto& apps : roots.flatpak_app_dirs) {
    for (const auto& app_id : list_entry_names(apps)) {
      fs::path folder = apps / app_id;
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) continue;
      // The application's own entry gives its display name; the id's last part otherwise.
      std::string display;
      fs::path entry = folder / "current" / "active" / "export" / "share" / "applications" /
                       (app_id + ".desktop");
      if (auto e = read_desktop_entry(entry); e && !common::trim(e->name).empty())
        display = e->name;
      if (display.empty()) {
        size_t dot = app_id.rfind('.');
        display = dot == std::string::npos ? app_id : app_id.substr(dot + 1);
      }
      UninstallBlock b;
      b.key_path = common::lossy_utf8(folder.string());
      b.values["displayname"] = common::lossy_utf8(display);
      b.values["installlocation"] = b.key_path;
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::vector<UninstallBlock> application_entry_blocks(const DetectionRoots& roots,
                                                     const PathIndex& index) {
  std::vector<UninstallBlock> out;
  for (const auto& folder : roots.application_entry_dirs) {
    for (const auto& file : list_entry_names(folder)) {
      if (!file.ends_with(".desktop")) continue;
      fs::path path = folder / file;
      auto entry = read_desktop_entry(path);
      if (!entry || entry->hidden) continue;
      UninstallBlock b;
      b.key_path = common::lossy_utf8(path.string());
      if (!entry->name.empty()) b.values["displayname"] = entry->name;
      if (!entry->path.empty()) b.values["installlocation"] = entry->path;
      if (auto program = resolve_entry_program(*entry, index)) b.values["displayicon"] = *program;
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::vector<AgentEvidence> probe_installed_applications(const DetectionRoots& roots,
                                                        const PathIndex& index) {
  std::vector<AgentEvidence> parts[3];
  std::function<void()> jobs[3] = {
      [&] { parts[0] = uninstall_evidence(dpkg_blocks(roots, index)); },
      [&] { parts[1] = uninstall_evidence(flatpak_blocks(roots)); },
      [&] { parts[2] = uninstall_evidence(application_entry_blocks(roots, index)); },
  };
  {
    std::vector<std::jthread> threads;
    for (auto& job : jobs) {
      try {
        threads.emplace_back(job);
      } catch (const std::system_error&) {
        job();  // no thread to be had: probe on this one
      }
    }
  }
  std::vector<AgentEvidence> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace palimar::agents
