/*
 * Decides which files the assistant may read, search, attach or write, and carries out the reads,
 * searches and writes it permits. A path from the model is normalised, then resolved with its
 * links followed, and rules are applied to the resolved path as well as to the spelling given.
 * Reading starts from a list of allowed roots, while writing goes through a series of refusals and
 * then requires the home folder or a registered project. Nothing is cached between calls: the
 * project list is loaded again each time, so a newly registered project counts at once.
 */
#include "assistant/file_guards.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "common/file_io.h"
#include "common/path_within.h"
#include "common/text.h"
#include "git/secret_rules.h"
#include "platform/known_folders.h"
#include "store/backups.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

// 204800 is 200 * 1024 bytes, the 200 KB named in the refusal. It limits the file itself, while
// kReadChars limits the redacted text handed back, in code points.
constexpr size_t kReadCap = 204800;
constexpr size_t kReadChars = 20000;
constexpr size_t kWriteCap = 1048576;
constexpr size_t kSearchHits = 60;
// The starting folder is depth 0, so files up to five folders below it are reached.
constexpr int kSearchDepth = 5;
// Bounds a search over a huge tree (a home folder) however the hits fall.
constexpr size_t kSearchEntryBudget = 30000;

constexpr const char* kReadRefusal = "只能读取已登记项目、技能库或人设目录内的文件";
constexpr const char* kStateRefusal = "Palimar 的配置、守卫或状态文件不允许由 Agent 改写";

std::string path_text(const fs::path& p) { return common::lossy_utf8(p.string()); }

// "/" separators, lower case, with a leading and trailing "/" so fragments match whole
// components at either end.
std::string fragment_form(std::string_view path) {
  std::string s = common::to_lower(common::replace_all(path, "\\", "/"));
  if (s.empty() || s.front() != '/') s.insert(s.begin(), '/');
  return s;
}

// With no home folder known this is ".", so paths built on it are relative to the working
// directory.
fs::path home() {
  fs::path h = store::home_dir();
  return h.empty() ? fs::path(".") : h;
}

// Empty when the path does not exist or cannot be resolved, because fs::canonical needs every
// component to be there. Callers refuse the path, skip the root, or keep the unresolved form
// through value_or.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// Compares text only and does not touch the disk, so a link is seen through only when the caller
// also passes the resolved path. Fragments match anywhere in the path. A new entry must be in
// lower case with forward slashes, since the path is brought to that form before the comparison
// and any other entry would never match.
bool is_protected_path(std::string_view path) {
  static const char* const kFragments[] = {"/.ssh/",
                                           "/.aws/",
                                           "/.gnupg/",
                                           "/.config/gcloud/",
                                           "/.git/",
                                           "/appdata/local/microsoft/",
                                           "/node_modules/",
                                           "/target/debug/",
                                           "/target/release/",
                                           "/$recycle.bin/",
                                           "/system volume information/",
                                           "/appdata/local/google/chrome/",
                                           "/.kube/",
                                           "/.docker/",
                                           "/.config/gh/",
                                           "/.local/share/keyrings/",
                                           "/.password-store/",
                                           "/.mozilla/",
                                           "/.config/google-chrome/",
                                           "/.config/chromium/",
                                           "/.config/bravesoftware/",
                                           "/.azure/",
                                           "/.gcloud/"};
  const std::string s = fragment_form(path);
  for (const char* f : kFragments) {
    if (s.find(f) != std::string::npos) return true;
  }
  // These count only at the start of the path: "/dev/sda" is protected, while "/home/u/dev/a.txt"
  // is not.
  for (const char* top : {"/proc/", "/sys/", "/dev/"}) {
    if (common::starts_with(s, top)) return true;
  }
  return false;
}

// Expects a bare file name and ignores case. ".env.local" is caught by the prefix, "id_rsa" by the
// exact list and "api_token.txt" by the substring test. The substrings are deliberately broad in
// effect: "tokenizer.py" contains "token" and is refused as well.
bool is_credential_like_name(std::string_view file_name) {
  const std::string n = common::to_lower(file_name);
  if (n.empty()) return false;
  if (common::starts_with(n, ".env")) return true;
  static const char* const kNames[] = {
      "id_rsa",          "id_ecdsa",  "id_ed25519", "id_dsa",           ".netrc",
      ".npmrc",          ".pgpass",   "hosts.yml",  "github.json",      "config.json",
      "authorized_keys", ".htpasswd", "kubeconfig", ".git-credentials", ".pypirc"};
  for (const char* k : kNames) {
    if (n == k) return true;
  }
  for (const char* part : {"token", "secret", "credential", ".pem", ".key", ".kdbx"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return common::ends_with(n, ".p12") || common::ends_with(n, ".pfx");
}

// Folders are listed whether or not they exist; users of the list drop those that cannot be
// resolved or are not directories.
std::vector<fs::path> skill_search_roots() {
  const fs::path h = home();
  std::vector<fs::path> roots = {
      store::data_dir() / "skills", h / ".claude/skills", h / ".claude/plugins",
      h / ".codex/skills", h / ".codex/plugins", h / ".qoder/skills", h / ".qoder-cn/skills",
      h / ".trae/skills", h / ".windsurf/skills", h / ".cursor/skills",
      h / ".config/opencode/skills",
      // Only the skill folders of WorkBuddy: its other files hold its own settings.
      h / ".workbuddy/skills", h / ".workbuddy-ai/skills",
      fs::path(store::expand_env_placeholders("%APPDATA%/WorkBuddy")) / "skills"};
  for (const auto& p : store::load_projects()) {
    const fs::path dir(p.path);
    for (const char* sub : {".trae/skills", ".claude/skills", ".agent/skills", ".workbuddy/skills"})
      roots.push_back(dir / sub);
  }
  return roots;
}

std::vector<fs::path> allowed_read_roots() {
  std::vector<fs::path> roots;
  for (const auto& p : store::load_projects()) roots.emplace_back(p.path);
  for (auto& r : skill_search_roots()) roots.push_back(std::move(r));
  roots.push_back(store::data_dir() / "personas");
  // Lies inside the root above, but each root is resolved separately, so this one still counts if
  // it is a link to another place.
  roots.push_back(store::data_dir() / "personas" / "assets");
  return roots;
}

// The spelled path is tested first, then the resolved one, so neither a route through a protected
// folder nor a link that ends in one passes. Roots are resolved too, because both sides must be in
// the same form for the containment test. A path that does not exist is refused, and a root that
// does not exist is passed over.
bool is_allowed_read_path(const fs::path& path, const std::vector<fs::path>& roots) {
  if (is_protected_path(path_text(path))) return false;
  auto canon = canonical_of(path);
  if (!canon || is_protected_path(path_text(*canon))) return false;
  for (const auto& root : roots) {
    auto croot = canonical_of(root);
    if (!croot) continue;
    if (common::path_is_within(*canon, *croot)) return true;
  }
  return false;
}

// Replaces a matching line as a whole with a marker naming the rule, so no part of that line
// remains. Line ends come out as a plain line feed and the final one is dropped: "a\r\nb\n"
// becomes "a\nb".
std::string redact_secret_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    if (auto m = git::match_secret_rules(line)) {
      out += "[已脱敏：" + m->rule + "]";
    } else {
      out += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Purely textual: backslashes become slashes and "~" expands to the home folder, but nothing is
// checked on disk. "C:\x" is refused as a drive path, and "~bob/x" stays as written. Empty and
// relative results are passed on, and the callers treat them differently: a write places a
// relative path under the home folder, a read leaves it to the working directory.
Result<std::string> normalize_model_path(std::string_view text) {
  std::string s = common::replace_all(common::trim(text), "\\", "/");
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return make_error("路径无效");
  if (s == "~") return path_text(home());
  if (common::starts_with(s, "~/")) return path_text(home() / s.substr(2));
  return s;
}

Result<std::string> read_allowed_file(std::string_view path_text_in) {
  auto normalized = normalize_model_path(path_text_in);
  PALIMAR_TRY(normalized);
  const fs::path path(*normalized);
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A missing file, a folder and a file outside the roots all get the same message, so the answer
  // does not tell them apart.
  if (ec || st.type() != fs::file_type::regular) return make_error(kReadRefusal);
  if (!is_allowed_read_path(path, allowed_read_roots())) return make_error(kReadRefusal);
  auto canon = canonical_of(path);
  if (!canon) return make_error(kReadRefusal);
  // Both names count: a link called "notes.txt" that points to "id_rsa" is refused by the second
  // test, the reverse by the first.
  if (is_credential_like_name(path_text(path.filename())) ||
      is_credential_like_name(path_text(canon->filename())))
    return make_error("该文件可能包含凭据，已拒绝读取");
  // The resolved path has no link in its last component; the type and size are checked
  // on the descriptor that is read, so a swap after the checks above reads nothing else.
  auto bytes = common::read_regular_file_prefix(*canon, kReadCap + 1, false);
  if (!bytes) return make_error("读取失败：无法打开文件");
  // One byte more than the cap was requested, so 204801 bytes here mean the file is too long,
  // while a file of exactly 204800 passes.
  if (bytes->size() > kReadCap) return make_error("文件超过 200 KB，请先缩小范围");
  if (!common::is_valid_utf8(*bytes)) return make_error("读取失败：文件不是有效的 UTF-8 文本");
  // Redaction runs before the cut; the other way round, a secret cut in half at the limit might no
  // longer match its rule.
  return common::truncate_code_points(redact_secret_lines(*bytes), kReadChars);
}

namespace {

// State of one search, shared by the recursion and by all starting folders, so the limits and the
// list of seen paths apply to the search as a whole. The query must already be in lower case, and
// the vector behind `roots` must outlive the walk.
struct SearchWalk {
  std::string query;
  const std::vector<fs::path>* roots;
  std::vector<std::string> hits;
  // Roots nest (a project's skill folder is a root of its own): a file is listed once.
  std::set<std::string> listed;
  size_t entries = 0;

  // Checked on entry and again for each directory entry, so once a limit is hit every open level
  // of the recursion returns.
  bool full() const { return hits.size() >= kSearchHits || entries >= kSearchEntryBudget; }

  // Links to folders are descended into as well; the depth limit is what ends a cycle of links. A
  // folder that cannot be opened is left out without failing the search.
  void walk(const fs::path& dir, int depth) {
    if (depth > kSearchDepth || full()) return;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      if (full()) return;
      ++entries;
      const fs::path p = it->path();
      std::error_code e2;
      // The slash appended to a folder's path is what lets "/home/u/.ssh" match the fragment
      // "/.ssh/".
      if (it->is_directory(e2)) {
        // A link into a protected folder is not followed either.
        if (is_protected_path(path_text(p) + "/")) continue;
        if (it->is_symlink(e2)) {
          auto target = canonical_of(p);
          if (!target || is_protected_path(path_text(*target) + "/")) continue;
        }
        walk(p, depth + 1);
        continue;
      }
      const std::string name = common::to_lower(path_text(p.filename()));
      if (name.find(query) == std::string::npos) continue;
      // Tested against all allowed roots and not just the folder being walked, because a link may
      // have led the walk outside them. Only names that match the query reach this costlier check,
      // which resolves paths on disk.
      if (is_allowed_read_path(p, *roots) && listed.insert(path_text(p)).second)
        hits.push_back(path_text(p));
    }
  }
};

}  // namespace

// Matches the query against file names, not folders or contents. An empty query is an error, since
// it would match every name. Without `root` each existing allowed root is walked in turn; with it,
// only that folder, which must itself lie within an allowed root.
Result<std::string> search_allowed_files(std::string_view query, std::string_view root) {
  const std::string q = common::to_lower(common::trim(query));
  if (q.empty()) return make_error("缺少 query");
  const std::vector<fs::path> all_roots = allowed_read_roots();
  std::vector<fs::path> roots;
  if (!common::trim(root).empty()) {
    auto normalized = normalize_model_path(root);
    const fs::path r = normalized ? fs::path(*normalized) : fs::path();
    if (!normalized || !is_dir(r) || !is_allowed_read_path(r, all_roots))
      return make_error("只能搜索已登记项目、技能库或人设目录");
    roots.push_back(r);
  } else {
    for (const auto& r : all_roots)
      if (is_dir(r)) roots.push_back(r);
  }
  // A single walk object serves all roots: 60 hits in the first one leave nothing for the rest.
  SearchWalk w{q, &all_roots, {}, {}, 0};
  for (const auto& r : roots) {
    if (w.full()) break;
    w.walk(r, 0);
  }
  if (w.hits.empty())
    return "在已登记项目、技能库和人设目录下没有找到「" + std::string(query) + "」";
  std::string out;
  for (size_t i = 0; i < w.hits.size(); ++i) {
    if (i) out += '\n';
    out += w.hits[i];
  }
  return out;
}

namespace {

// Files that another program runs, or takes commands from, later and outside the shell
// tool's sandbox: git's configuration (core.fsmonitor, aliases, hook paths; the program's
// own git calls read it too), shell start-up and alias files, session and environment
// files, autostart and desktop entries, MIME defaults and user units.
bool runs_later(const fs::path& resolved, const fs::path& home_dir) {
  // Matched as exact paths directly in the home folder, so both arguments must already be
  // resolved. A ".bashrc" in a project folder is not caught here.
  static const char* const kHomeFiles[] = {
      ".gitconfig",    ".bashrc",  ".bash_profile", ".bash_login", ".bash_logout",
      ".bash_aliases", ".profile", ".zshrc",        ".zprofile",   ".zshenv",
      ".zlogin",       ".zlogout", ".kshrc",        ".mkshrc",     ".cshrc",
      ".tcshrc",       ".login",   ".logout",       ".xprofile",   ".xsession",
      ".xsessionrc",   ".xinitrc", ".xserverrc",    ".Xclients",   ".pam_environment"};
  for (const char* f : kHomeFiles) {
    if (resolved == home_dir / f) return true;
  }
  // A folder that does not exist yet keeps its unresolved path, so creating it through a write is
  // still compared.
  auto canon = [](const fs::path& p) { return canonical_of(p).value_or(p); };
  const fs::path configs[] = {home_dir / ".config", canon(platform::app_data_dir())};
  const fs::path datas[] = {home_dir / ".local/share", canon(platform::local_app_data_dir())};
  for (const fs::path& c : configs) {
    if (resolved == c / "mimeapps.list") return true;
    for (const char* d :
         {"git", "fish", "autostart", "systemd", "environment.d", "plasma-workspace"}) {
      if (common::path_is_within(resolved, c / d)) return true;
    }
  }
  for (const fs::path& d : datas) {
    if (common::path_is_within(resolved, d / "applications") ||
        common::path_is_within(resolved, d / "systemd"))
      return true;
  }
  return false;
}

// True when the file would sit directly in a PATH folder, where it could be run by its bare name.
// With "/home/u/bin" in PATH, "/home/u/bin/tool" matches and "/home/u/bin/sub/tool" does not.
// Entries are resolved first because the target's parent is a resolved path.
bool in_path_folder(const fs::path& resolved) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  const fs::path parent = resolved.parent_path();
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      auto c = canonical_of(fs::path(std::string(entry)));
      if (c && *c == parent) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Files whose content decides what the guards and the gateway do for the agents.
bool is_managed_agent_settings(const fs::path& resolved, const fs::path& home_dir) {
  static const char* const kFiles[] = {".claude/settings.json", ".claude/settings.local.json",
                                       ".config/opencode/opencode.json", ".codex/config.toml",
                                       ".workbuddy/app/app-config.json"};
  for (const char* f : kFiles) {
    if (resolved == home_dir / f) return true;
  }
  return false;
}

}  // namespace

// Answers the resolved path that a write should use; it creates nothing. The target may not exist
// yet, so the nearest existing ancestor is resolved and the missing names are added back. Refusals
// come before the test for home or project, so registering a project does not lift them.
Result<fs::path> resolve_write_target(std::string_view path_text_in) {
  auto normalized = normalize_model_path(path_text_in);
  PALIMAR_TRY(normalized);
  if (normalized->empty()) return make_error("路径为空");
  fs::path path(*normalized);
  const fs::path home_raw = home();
  if (path.is_relative()) path = home_raw / path;

  std::vector<fs::path> missing;
  fs::path existing = path;
  std::error_code ec;
  // A dangling link counts as missing: the write then replaces the link itself and never
  // lands where it points.
  while (!fs::exists(fs::status(existing, ec))) {
    // Stops the climb when no name is left to strip. A missing path ending in "/" has an empty
    // last name and is refused here too.
    if (!existing.has_parent_path() || existing.filename().empty() ||
        existing.parent_path() == existing)
      return make_error("路径无效");
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  // An existing last component that is a link is resolved like any other, so the checks
  // below see where the write would land.
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return make_error("路径无法解析：" + ec.message());
  // Names were collected from the end, hence the reverse order. With "new" missing,
  // "~/new/../a.txt" gathers "a.txt", ".." and "new"; adding them back goes to "~/new", back to
  // "~" and then to "~/a.txt", so the checks below see no "..".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    resolved /= *it;
  }

  if (is_credential_like_name(path_text(resolved.filename())) ||
      is_credential_like_name(path_text(path.filename())))
    return make_error("该路径可能包含凭据，已拒绝写入");

  // Resolved so that it compares with the target: if "/home/u" is a link to "/data/u", the target
  // starts with "/data/u" and would not count as inside the unresolved home.
  const fs::path home_dir = canonical_of(home_raw).value_or(home_raw);
  const fs::path data = canonical_of(store::data_dir()).value_or(store::data_dir());
  // Inside the data folder everything is refused except what lies under four areas. The slash in
  // each area name matters: "skills/a.md" is open, while "skills" itself and "skills.json" are
  // not.
  if (common::path_is_within(resolved, data)) {
    const std::string rel = common::to_lower(
        common::replace_all(path_text(resolved.lexically_relative(data)), "\\", "/"));
    bool open = false;
    for (const char* area : {"personas/", "skills/", "inbox/", "exports/"}) {
      if (common::starts_with(rel, area)) open = true;
    }
    if (!open) return make_error(kStateRefusal);
  } else {
    // Compares whole components, the last one included, so a file named ".git" is refused as well;
    // the fragment "/.git/" needs something after it to match.
    for (const auto& part : resolved) {
      if (common::to_lower(path_text(part)) == ".git") return make_error(kStateRefusal);
    }
    if (is_protected_path(path_text(resolved)) || runs_later(resolved, home_dir) ||
        is_managed_agent_settings(resolved, home_dir) || in_path_folder(resolved))
      return make_error(kStateRefusal);
  }

  bool inside = common::path_is_within(resolved, home_dir);
  if (!inside) {
    for (const auto& p : store::load_projects()) {
      auto dir = canonical_of(fs::path(p.path));
      if (dir && common::path_is_within(resolved, *dir)) inside = true;
    }
  }
  if (!inside) return make_error("只能写入用户目录或已登记项目");
  return resolved;
}

// Resolves the target, then creates folders, backs up and writes, in that order. Content over 1 MB
// is refused before any folder is created, so that refusal leaves the disk unchanged.
Result<std::string> write_guarded_file(std::string_view path_text_in, std::string_view content) {
  auto target = resolve_write_target(path_text_in);
  PALIMAR_TRY(target);
  if (content.size() > kWriteCap) return make_error("文件内容超过 1 MB，请分块写入");
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return make_error("创建目录失败：" + ec.message());
  const fs::path data = canonical_of(store::data_dir()).value_or(store::data_dir());
  // Looks at the entry itself without following a link. Only a regular file or nothing at all may
  // be in the way.
  const auto st = fs::symlink_status(*target, ec);
  if (st.type() == fs::file_type::regular && !common::path_is_within(*target, data)) {
    // The user's own file is kept where the history page can bring it back.
    auto copy = store::copy_into_backups(
        *target, "assistant-" + store::sanitize_file_name(path_text(target->filename())) + "-",
        ".bak");
    // A failed backup ends the call while the original is still untouched. Files in the data
    // folder get no copy, and a new file has nothing to back up.
    if (!copy) return make_error("写入失败：备份原文件失败：" + copy.error());
    store::write_backup_meta(*target, *copy);
  } else if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
    return make_error("写入失败：目标不是普通文件");
  }
  if (Status s = common::write_file_atomic(*target, content); !s)
    return make_error("写入失败：" + s.error());
  return "已写入 " + path_text(*target);
}

// Narrower than reading by the assistant: the attachments folder and the projects count, skill and
// persona folders do not. The name test is repeated on the resolved path, since a link can carry a
// different name from its target.
bool is_readable_attachment(const fs::path& path) {
  if (is_credential_like_name(path_text(path.filename()))) return false;
  std::vector<fs::path> roots = {store::data_dir() / "attachments"};
  for (const auto& p : store::load_projects()) roots.emplace_back(p.path);
  if (!is_allowed_read_path(path, roots)) return false;
  auto canon = canonical_of(path);
  return canon && !is_credential_like_name(path_text(canon->filename()));
}

}  // namespace palimar::assistant
