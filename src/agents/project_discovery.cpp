#include "agents/project_discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "agents/sessions_list.h"
#include "common/text.h"
#include "store/container.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 24> kMarkers = {
    ".git",         "package.json", "pyproject.toml", "Cargo.toml",  "go.mod",
    "pom.xml",      "build.gradle", "composer.json",  "Gemfile",     "requirements.txt",
    "AGENTS.md",    "CLAUDE.md",    "GEMINI.md",      ".trae",       ".cursor",
    ".cursorrules", ".qoder",       ".codebuddy",     ".clinerules", ".windsurf",
    ".continue",    ".kiro",        ".openhands",     ".vscode"};

constexpr std::array<std::string_view, 17> kWindowsFragments = {"\\appdata\\",
                                                                "\\program files\\",
                                                                "\\program files (x86)\\",
                                                                "\\windows\\",
                                                                "\\$recycle.bin",
                                                                "\\system volume information",
                                                                "\\.ostrand",
                                                                "\\doubao\\chats\\",
                                                                "\\.workbuddy\\",
                                                                "\\.workbuddy-ai\\",
                                                                "\\.codebuddy\\",
                                                                "\\.minimax\\sessions\\",
                                                                "\\temp\\",
                                                                "\\tmp\\",
                                                                "\\node_modules\\",
                                                                "\\target\\debug\\",
                                                                "\\target\\release\\"};

// Linux's system, temporary and package trees, taken by their place: a path at or below
// one of them (so ~/dev/shop or /srv/tmpfiles are not).
constexpr std::array<std::string_view, 8> kSystemTrees = {"/dev", "/run", "/proc",    "/sys",
                                                          "/usr", "/tmp", "/var/tmp", "/snap"};
// Caches, tool state and package stores, taken by their place in the home folder.
constexpr std::array<std::string_view, 10> kHomeToolFolders = {
    ".cache",          ".local/share", ".config",       ".ostrand",   ".npm",
    ".cargo/registry", ".workbuddy",   ".workbuddy-ai", ".codebuddy", ".minimax/sessions"};
// Package and build output, wherever it lies: whole components.
constexpr std::array<std::string_view, 3> kOutputFolders = {"node_modules", "target/debug",
                                                            "target/release"};

// Whether `path` is `tree` or lies below it.
bool at_or_below(std::string_view path, std::string_view tree) {
  return path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/');
}

std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

constexpr std::array<std::string_view, 11> kThrowAwayNames = {
    "tmp",      "temp",      "default", "project",  "untitled",  "new-chat",
    "new chat", "workspace", "未命名",  "默认项目", "新建文件夹"};

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_real_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/" and "C:\" have no parent; every path below a root has one.
bool has_parent(const fs::path& p) { return !p.relative_path().empty() && p.has_parent_path(); }

std::string last_name(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const size_t cut = p.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  return name.empty() ? std::string(path) : std::string(name);
}

// Time-stamp and id folders: more than 7 digits and nothing but digits, blanks, "-", "_".
bool is_stamp_name(std::string_view name) {
  size_t digits = 0;
  for (char c : name) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != ' ' && c != '-' && c != '_')
      return false;
  }
  return digits > 7;
}

}  // namespace

std::vector<std::string> present_markers(const fs::path& dir) {
  std::vector<std::string> out;
  for (std::string_view m : kMarkers)
    if (exists_no_follow(dir / std::string(m))) out.emplace_back(m);
  return out;
}

bool is_excluded_path(std::string_view path, std::string_view home) {
  const std::string lowered = common::to_lower(path);
  if (std::any_of(kWindowsFragments.begin(), kWindowsFragments.end(),
                  [&](std::string_view f) { return lowered.find(f) != std::string::npos; }))
    return true;
  const std::string p =
      without_trailing_separators(fs::path(std::string(path)).lexically_normal().string());
  const std::string h = without_trailing_separators(
      home.empty() ? std::string() : fs::path(std::string(home)).lexically_normal().string());
  // The home folder is the user's wherever it lies (a home below /tmp is still a home):
  // inside it only the tool folders are left out.
  if (h.size() > 1 && at_or_below(p, h)) {
    const std::string_view rest = std::string_view(p).substr(h.size());
    for (std::string_view tool : kHomeToolFolders)
      if (at_or_below(rest, "/" + std::string(tool))) return true;
  } else {
    for (std::string_view tree : kSystemTrees)
      if (at_or_below(p, tree)) return true;
  }
  const std::string components = p + "/";
  return std::any_of(kOutputFolders.begin(), kOutputFolders.end(), [&](std::string_view f) {
    return components.find("/" + std::string(f) + "/") != std::string::npos;
  });
}

std::vector<ProjectCandidate> scan_project_candidates(const std::vector<AgentSession>& sessions,
                                                      const std::vector<store::Project>& projects,
                                                      const fs::path& home) {
  std::unordered_set<std::string> registered;
  for (const store::Project& p : projects) registered.insert(store::normalize_path_key(p.path));
  const std::string home_key = store::normalize_path_key(home.string());

  std::map<std::string, ProjectCandidate> taken;
  for (const AgentSession& s : sessions) {
    const std::string path(common::trim(s.cwd));
    if (path.empty()) continue;
    const fs::path dir(path);
    if (!is_real_folder(dir) || !has_parent(dir)) continue;
    const std::string key = store::normalize_path_key(path);
    if (key == home_key) continue;
    if (is_excluded_path(path, home.string())) continue;
    if (taken.count(key)) continue;
    if (store::count_child_projects(dir) >= 3) continue;
    const std::string name = last_name(path);
    if (is_stamp_name(name)) continue;
    const std::string lower_name = common::to_lower(name);
    if (std::find(kThrowAwayNames.begin(), kThrowAwayNames.end(), lower_name) !=
        kThrowAwayNames.end())
      continue;
    ProjectCandidate c;
    c.path = path;
    c.name = name;
    c.source = s.agent + " 会话";
    c.markers = present_markers(dir);
    c.is_git = exists_no_follow(dir / ".git");
    c.registered = registered.count(key) > 0;
    taken.emplace(key, std::move(c));
  }
  std::vector<ProjectCandidate> out;
  out.reserve(taken.size());
  for (auto& [key, c] : taken) out.push_back(std::move(c));
  std::stable_sort(out.begin(), out.end(),
                   [](const ProjectCandidate& a, const ProjectCandidate& b) {
                     if (a.registered != b.registered) return !a.registered;
                     if (a.is_git != b.is_git) return a.is_git;
                     return common::to_lower(a.name) < common::to_lower(b.name);
                   });
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

std::vector<ProjectCandidate> scan_project_candidates() {
  return scan_project_candidates(collect_agent_sessions(), store::load_projects(),
                                 store::home_dir());
}

OrderedJson project_candidates_json(const std::vector<ProjectCandidate>& list) {
  OrderedJson out = OrderedJson::array();
  for (const ProjectCandidate& c : list)
    out.push_back(OrderedJson{{"path", c.path},
                              {"name", c.name},
                              {"source", c.source},
                              {"markers", c.markers},
                              {"isGit", c.is_git},
                              {"registered", c.registered}});
  return out;
}

}  // namespace palimar::agents
