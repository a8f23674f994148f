/*
 * Turns text listings into structured entries and decides which of them are evidence of an
 * installed agent. parse_reg_query_output builds the blocks that uninstall_evidence then filters
 * by display name. parse_dpkg_status, is_support_package and package_files serve the package side:
 * what is installed, what is merely a part of something else, and which program or application
 * entry a file list brings. No state is kept here between calls; uninstall_evidence and
 * package_files also query the file system.
 */
#include "agents/uninstall_probe.h"
#include <algorithm>

#include "agents/name_vocabulary.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

// The returned views point into text, which must outlive them. Empty lines are kept, as
// parse_dpkg_status ends a record on them, but a final newline adds no extra line: "a\r\n\nb\n"
// gives a, an empty line and b.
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

}  // namespace

std::vector<UninstallBlock> parse_reg_query_output(std::string_view text) {
  std::vector<UninstallBlock> blocks;
  UninstallBlock current;
  // Values met before the first key line are dropped here, because a block is stored only when it
  // has a key path.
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
    // A line like "DisplayName REG_SZ Foo Bar" stores "Foo Bar" under "displayname". A blank value
    // is ignored, so it can't erase an earlier one.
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
    // Later finds replace earlier ones: key path, then install location, then icon. The location
    // is taken without a check on disk, while the icon must exist.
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

std::vector<DpkgPackage> parse_dpkg_status(std::string_view text) {
  std::vector<DpkgPackage> out;
  DpkgPackage package;
  bool installed = false;
  auto finish = [&] {
    if (!package.name.empty() && installed) out.push_back(std::move(package));
    package = DpkgPackage{};
    installed = false;
  };
  for (std::string_view line : split_lines(text)) {
    if (common::trim(line).empty()) {
      finish();
      continue;
    }
    // Tests the untrimmed line, since the indent marks the continuation; front() is valid because
    // blank lines were handled above.
    if (line.front() == ' ' || line.front() == '\t') continue;  // continuation of a field
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = common::trim(line.substr(colon + 1));
    if (key == "Package")
      package.name = std::string(value);
    else if (key == "Architecture")
      package.architecture = std::string(value);
    else if (key == "Section")
      package.section = std::string(value);
    else if (key == "Status")
      installed = value.ends_with(" installed");
  }
  // The last record may end without a blank line after it.
  finish();
  return out;
}

bool is_support_package(const DpkgPackage& package) {
  const std::string name = common::to_lower(package.name);
  for (std::string_view suffix : {"-dev", "-doc", "-docs", "-data", "-common", "-dbg", "-dbgsym"}) {
    if (name.ends_with(suffix)) return true;
  }
  // Shared libraries carry their ABI version in the name: libxcursor1, libfoo2t64.
  if (name.starts_with("lib") &&
      (name.ends_with("t64") || (!name.empty() && name.back() >= '0' && name.back() <= '9')))
    return true;
  std::string_view section = package.section;
  // "contrib/libs" becomes "libs", so the area doesn't hide the section from the comparison below.
  if (size_t slash = section.rfind('/'); slash != std::string_view::npos)
    section.remove_prefix(slash + 1);
  for (std::string_view s : {"libs", "libdevel", "oldlibs", "doc", "debug"}) {
    if (section == s) return true;
  }
  return false;
}

PackageFiles package_files(std::string_view file_list, const PathIndex& index) {
  PackageFiles out;
  for (std::string_view raw : split_lines(file_list)) {
    std::string_view line = common::trim(raw);
    if (line.empty() || line.front() != '/') continue;
    const fs::path listed{std::string(line)};
    if (!out.desktop_entry && line.ends_with(".desktop") &&
        listed.parent_path().filename() == "applications" &&
        listed.parent_path().parent_path().filename() == "share")
      out.desktop_entry = true;
    if (!out.program) {
      // The index is looked up by lower-cased file name, so a hit may be another file with the
      // same name; equivalent settles that. With ec, a listed file that is missing counts as no
      // match instead of throwing.
      auto hit = index.find(common::to_lower(listed.filename().string()));
      std::error_code ec;
      if (hit != index.end() && fs::equivalent(listed, fs::path(hit->second), ec))
        out.program = hit->second;
    }
    if (out.program && out.desktop_entry) break;
  }
  return out;
}

}  // namespace palimar::agents
