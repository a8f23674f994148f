#include "agents/shortcut_probe.h"

#include <dirent.h>

#include "agents/desktop_entry.h"
#include "agents/folder_names.h"
#include "agents/name_vocabulary.h"
#include "common/ascii_case.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

void carve_utf16(std::string_view bytes, size_t offset, std::vector<std::string>& out) {
  std::string run;
  auto flush = [&] {
    if (run.size() >= 6) out.push_back(run);
    run.clear();
  };
  for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
    unsigned unit =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 32 && unit <= 126) {
      run.push_back(static_cast<char>(unit));
    } else {
      flush();
    }
  }
  flush();
}

std::string_view trim_ws_nul(std::string_view s) {
  auto drop = [](char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> carve_shortcut_strings(std::string_view bytes) {
  std::vector<std::string> out;
  carve_utf16(bytes, 0, out);
  carve_utf16(bytes, 1, out);
  std::string run;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 126) {
      run.push_back(c);
    } else {
      if (run.size() >= 8) out.push_back(run);
      run.clear();
    }
  }
  if (run.size() >= 8) out.push_back(run);
  return out;
}

std::string pick_shortcut_target(const std::vector<std::string>& candidates,
                                 const std::function<bool(const std::string&)>& exists) {
  for (const auto& c : candidates) {
    std::string_view t = trim_ws_nul(c);
    if (t.size() <= 3) continue;
    const std::string lower = common::to_lower_ascii(t);
    if (!lower.ends_with(".exe")) continue;
    std::string expanded = store::expand_env_placeholders(t);
    if (exists(expanded)) return expanded;
  }
  return {};
}

void scan_shortcuts(const fs::path& folder, std::vector<AgentEvidence>& out, const PathIndex& index,
                    int depth) {
  if (depth > 3) return;
  const std::vector<std::string> names = list_entry_names(folder);
  for (const auto& name : names) {
    fs::path path = folder / name;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      scan_shortcuts(path, out, index, depth + 1);
      continue;
    }
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (common::to_lower(std::string_view(name).substr(dot + 1)) != "desktop") continue;
    const std::string path_text = common::lossy_utf8(path.string());
    auto entry = read_desktop_entry(path);
    if (entry && entry->hidden) continue;
    // The entry's own name is what menus show; the file name when it has none.
    std::string shown = entry && !common::trim(entry->name).empty()
                            ? entry->name
                            : common::lossy_utf8(name.substr(0, dot));
    if (!contains_agent_keyword(normalize_agent_name(shown))) continue;
    std::string evidence = path_text;
    if (entry) {
      if (auto program = resolve_entry_program(*entry, index)) evidence = *program;
    }
    out.push_back({shown, evidence, std::string(kKindStartMenu)});
  }
}

}  // namespace palimar::agents
