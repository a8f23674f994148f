#include "agents/uninstall_probe.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "agents/bounded_read.h"
#include "agents/desktop_entry.h"
#include "agents/name_vocabulary.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool path_exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::path(p), ec);
}

// Entry names of a folder in listing order; empty when it cannot be listed.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(dir);
  return out;
}

constexpr size_t kMaxStatusBytes = size_t{64} << 20;

}  // namespace

std::vector<UninstallBlock> parse_reg_query_output(std::string_view text) {
  std::vector<UninstallBlock> blocks;
  UninstallBlock current;
  auto finish = [&] {
    if (!current.key_path.empty()) blocks.push_back(std::move(current));
    current = UninstallBlock{};
  };
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = common::trim(raw);
    if (line.starts_with("HKEY")) {
      finish();
      current.key_path = std::string(line);
      continue;
    }
    size_t reg = line.find("REG_");
    if (reg == std::string_view::npos) continue;
    std::string_view name = common::trim(line.substr(0, reg));
    std::string_view rest = line.substr(reg);
    size_t ws = 0;
    while (ws < rest.size() && !common::is_white_space(static_cast<unsigned char>(rest[ws]))) ++ws;
    std::string_view value = common::trim(rest.substr(ws));
    if (!name.empty() && !value.empty())
      current.values[common::to_lower(name)] = std::string(value);
  }
  finish();
  return blocks;
}

std::vector<AgentEvidence> uninstall_evidence(const std::vector<UninstallBlock>& blocks) {
  std::vector<AgentEvidence> out;
  for (const auto& block : blocks) {
    auto name_it = block.values.find("displayname");
    if (name_it == block.values.end() || name_it->second.size() < 2) continue;
    const std::string& display = name_it->second;
    if (!contains_agent_keyword(normalize_agent_name(display)) || is_auxiliary_program(display))
      continue;
    std::string evidence = block.key_path;
    if (auto loc = block.values.find("installlocation"); loc != block.values.end())
      evidence = loc->second;
    if (auto icon = block.values.find("displayicon"); icon != block.values.end()) {
      std::string_view v = icon->second;
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      std::string expanded = store::expand_env_placeholders(v);
      if (path_exists(expanded)) evidence = expanded;
    }
    out.push_back({display, evidence, std::string(kKindUninstall)});
  }
  return out;
}

std::vector<std::string> parse_dpkg_status(std::string_view text) {
  std::vector<std::string> out;
  std::string package;
  bool installed = false;
  auto finish = [&] {
    if (!package.empty() && installed) out.push_back(package);
    package.clear();
    installed = false;
  };
  for (std::string_view line : split_lines(text)) {
    if (common::trim(line).empty()) {
      finish();
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // continuation of a field
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = common::trim(line.substr(colon + 1));
    if (key == "Package")
      package = std::string(value);
    else if (key == "Status")
      installed = value.ends_with(" installed");
  }
  finish();
  return out;
}

std::vector<UninstallBlock> dpkg_blocks(const DetectionRoots& roots) {
  std::vector<UninstallBlock> out;
  auto text = read_file_prefix(roots.dpkg_status, kMaxStatusBytes);
  if (!text) return out;
  for (const auto& package : parse_dpkg_status(common::lossy_utf8(*text))) {
    UninstallBlock b;
    // The package's file list stands for the entry's key: it exists exactly while the
    // package is installed.
    fs::path list = roots.dpkg_info_dir / (package + ".list");
    std::error_code ec;
    b.key_path = fs::exists(list, ec) ? common::lossy_utf8(list.string()) : "dpkg:" + package;
    b.values["displayname"] = package;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<UninstallBlock> flatpak_blocks(const DetectionRoots& roots) {
  std::vector<UninstallBlock> out;
  for (const auto& apps : roots.flatpak_app_dirs) {
    for (const auto& app_id : list_names(apps)) {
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
    for (const auto& file : list_names(folder)) {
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
      [&] { parts[0] = uninstall_evidence(dpkg_blocks(roots)); },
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
