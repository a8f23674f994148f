#include "agents/executable_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include "agents/agent_tables.h"
#include "agents/catalog_match.h"
#include "agents/detection_roots.h"
#include "agents/evidence_scan.h"
#include "agents/folder_names.h"
#include "agents/name_vocabulary.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::agents {

namespace fs = std::filesystem;

namespace {

struct MarkerRow {
  std::string_view agent;
  std::vector<std::string_view> markers;
};

const std::vector<MarkerRow>& marker_table() {
  static const std::vector<MarkerRow> rows = {
      {"claude-code", {"CLAUDE.md", ".claude"}},
      {"cursor", {".cursor", ".cursorrules"}},
      {"trae", {".trae"}},
      {"marscode", {".marscode"}},
      {"qoder", {".qoder"}},
      {"codebuddy", {"CODEBUDDY.md", ".codebuddy"}},
      {"continue", {".continue"}},
      {"cline", {".clinerules"}},
      {"roo-code", {".roo"}},
      {"kilo-code", {".kilocode"}},
      {"windsurf", {".windsurf", ".windsurfrules"}},
      {"gemini-cli", {"GEMINI.md", ".gemini"}},
      {"qwen-code", {"QWEN.md"}},
      {"iflow", {"IFLOW.md"}},
      {"crush", {"CRUSH.md"}},
      {"goose", {".goosehints"}},
      {"aider", {"CONVENTIONS.md", ".aider.conf.yml"}},
      {"kiro", {".kiro"}},
      {"junie", {".junie"}},
      {"openhands", {".openhands"}},
      {"copilot-cli", {".github/copilot-instructions.md"}},
      {"opencode", {".opencode"}},
  };
  return rows;
}

bool names_browser(std::string_view text) {
  return common::to_lower(text).find("browser") != std::string::npos ||
         text.find("浏览器") != std::string_view::npos;
}

bool is_real_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_shortcut_file(const fs::path& p) {
  std::string lower = common::to_lower(p.filename().string());
  return lower.ends_with(".lnk") || lower.ends_with(".desktop");
}

bool any_token_in(const std::vector<std::string>& tokens, std::string_view words) {
  for (const auto& t : tokens) {
    if (words.find(t) != std::string_view::npos) return true;
  }
  return false;
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Shared libraries often carry the execute bit and the product's name (libcursor.so).
bool is_shared_object(std::string_view lower_name) {
  return lower_name.ends_with(".so") || lower_name.find(".so.") != std::string_view::npos;
}

// What an evidence record gives to start: a program, a shortcut file, or the program
// found in a folder. Evidence texts that are not files ("process:codex") give nothing.
std::optional<std::string> launchable(const std::string& evidence,
                                      const std::vector<std::string>& tokens) {
  if (evidence.empty() || evidence.front() != '/') return std::nullopt;
  const fs::path p(evidence);
  if (is_real_folder(p)) return find_program_in_folder(p, tokens, 0);
  if (is_shortcut_file(p)) {
    if (is_plain_file(p)) return evidence;
    return std::nullopt;
  }
  const std::string lower = common::to_lower(common::lossy_utf8(p.filename().string()));
  if (is_shared_object(lower) || !is_executable_file(p)) return std::nullopt;
  return evidence;
}

std::optional<std::string> search_by_name(const DetectedAgent& agent,
                                          const std::vector<AgentEvidence>& evidence) {
  auto tokens = name_tokens(agent.name);
  if (tokens.empty()) return std::nullopt;
  // The records that share the most name tokens come first; the first one that gives
  // something to start is the answer.
  std::vector<std::pair<size_t, const AgentEvidence*>> ranked;
  for (const auto& record : evidence) {
    if (names_browser(record.evidence)) continue;
    std::string words = normalize_words(record.name + " " + record.evidence);
    size_t count = 0;
    for (const auto& t : tokens) {
      if (words.find(t) != std::string::npos) ++count;
    }
    if (count > 0) ranked.emplace_back(count, &record);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, record] : ranked) {
    if (auto hit = launchable(record->evidence, tokens)) return hit;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> detect_project_agent_hints(const fs::path& project) {
  std::vector<std::string> out;
  for (const auto& row : marker_table()) {
    for (auto marker : row.markers) {
      struct stat st {};
      if (::stat((project / std::string(marker)).c_str(), &st) == 0) {
        out.emplace_back(row.agent);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> name_tokens(std::string_view name) {
  std::vector<std::string> out;
  std::string words = normalize_words(name);
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    std::string w = words.substr(start, end - start);
    if (common::count_code_points(w) > 2) out.push_back(std::move(w));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> find_program_in_folder(const fs::path& folder,
                                                  const std::vector<std::string>& tokens,
                                                  int depth) {
  if (depth >= 4) return std::nullopt;
  const std::vector<std::string> names = list_entry_names(folder);
  std::vector<fs::path> folders;
  for (const auto& name : names) {
    fs::path path = folder / name;
    if (is_real_folder(path)) {
      folders.push_back(path);
      continue;
    }
    // Programs here are executable regular files; they carry no extension to test.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
      continue;
    }
    std::string lower = common::to_lower(common::lossy_utf8(name));
    if (is_auxiliary_program_name(lower) || is_shared_object(lower)) continue;
    if (any_token_in(tokens, normalize_words(lower))) return common::lossy_utf8(path.string());
  }
  for (const auto& sub : folders) {
    if (auto hit = find_program_in_folder(sub, tokens, depth + 1)) return hit;
  }
  return std::nullopt;
}

std::optional<std::string> find_agent_executables(const DetectedAgent& agent,
                                                  const std::vector<CatalogAgent>& catalog) {
  std::optional<size_t> entry_index;
  for (size_t i = 0; i < catalog.size(); ++i) {
    if (catalog[i].id == agent.id) {
      entry_index = i;
      break;
    }
  }
  std::optional<std::vector<AgentEvidence>> evidence;
  if (entry_index) {
    const CatalogAgent& entry = catalog[*entry_index];
    const DetectionRoots roots = detection_roots();
    PathIndex index;
    index_path_programs(
        index, roots.path_list ? std::optional<std::string_view>(*roots.path_list) : std::nullopt);
    for (const auto& command : entry.commands) {
      auto hit = index.find(common::to_lower(command));
      if (hit != index.end() && !names_browser(hit->second)) return hit->second;
    }
    evidence = collect_install_evidence();
    std::vector<fs::path> folders, shortcuts;
    for (const auto& record : *evidence) {
      if (match_catalog_agent(record.name, catalog) != entry_index) continue;
      fs::path p(record.evidence);
      if (is_real_folder(p)) {
        folders.push_back(p);
      } else if (is_shortcut_file(p) && is_plain_file(p)) {
        shortcuts.push_back(p);
      }
    }
    auto tokens = name_tokens(entry.name);
    for (const auto& folder : folders) {
      if (auto hit = find_program_in_folder(folder, tokens, 0)) return hit;
    }
    for (const auto& s : shortcuts) {
      if (not_browser_shortcut(s)) return common::lossy_utf8(s.string());
    }
  }
  if (!evidence) evidence = collect_install_evidence();
  return search_by_name(agent, *evidence);
}

bool not_browser_shortcut(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty()) return true;
  return !names_browser(name);
}

void push_unique_agent_id(std::vector<std::string>& ids, std::string_view id) {
  if (id.empty() || id == "__universal__") return;
  for (const auto& existing : ids) {
    if (existing == id) return;
  }
  ids.emplace_back(id);
}

bool path_within_key(std::string_view key, std::string_view path) {
  std::string normalized = store::normalize_path_key(path);
  if (normalized.empty()) return false;
  if (normalized == key) return true;
  return normalized.size() > key.size() && normalized.starts_with(key) &&
         normalized[key.size()] == '\\';
}

}  // namespace palimar::agents
