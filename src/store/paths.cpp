#include "store/paths.h"

#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::store {

fs::path home_dir() { return platform::profile_dir(); }
fs::path data_dir() { return home_dir() / ".ostrand"; }

fs::path ledger_path() { return data_dir() / "ledger.jsonl"; }
fs::path projects_path() { return data_dir() / "projects.json"; }
fs::path config_path() { return data_dir() / "config.json"; }
fs::path agent_profiles_path() { return data_dir() / "agent-profiles.json"; }
fs::path permissions_path() { return data_dir() / "permissions.json"; }
fs::path backups_dir() { return data_dir() / "injected" / "backups"; }
fs::path hooks_dir() { return data_dir() / "hooks"; }
fs::path logs_dir_path() { return data_dir() / "logs"; }
fs::path inbox_dir() { return data_dir() / "inbox"; }
fs::path project_brief_path(std::string_view name) {
  return inbox_dir() / (sanitize_file_name(name) + ".md");
}

namespace {

// The platform's join: an absolute rest replaces the base. A "\" in the rest was meant
// as a separator (the prefix itself accepts "~\"), so it becomes this platform's "/".
fs::path join_home(std::string_view rest) {
  fs::path r{common::replace_all(rest, "\\", "/")};
  if (r.is_absolute()) return r;
  return home_dir() / r;
}

}  // namespace

std::optional<fs::path> expand_home(std::string_view text) {
  const std::string_view t = common::trim(text);
  if (t.empty()) return std::nullopt;
  if (t.starts_with("~/") || t.starts_with("~\\")) return join_home(t.substr(2));
  if (t.starts_with("$HOME/") || t.starts_with("$HOME\\")) return join_home(t.substr(6));
  if (t.starts_with("%USERPROFILE%/") || t.starts_with("%USERPROFILE%\\"))
    return join_home(t.substr(14));
  return fs::path(std::string(t));
}

std::string expand_env_placeholders(std::string_view text) {
  std::string s(text);
  if (s == "~" || s.starts_with("~/") || s.starts_with("~\\")) {
    // The rest uses this platform's separator, as a path under the home folder would.
    std::string rest = common::replace_all(s.substr(1), "\\", "/");
    s = common::lossy_utf8(home_dir().string()) + rest;
  }
  struct Placeholder {
    std::string_view text;
    std::string_view var;
  };
  static constexpr Placeholder kTable[] = {
      {"%APPDATA%", "APPDATA"},         {"%LOCALAPPDATA%", "LOCALAPPDATA"},
      {"%USERPROFILE%", "USERPROFILE"}, {"%PUBLIC%", "PUBLIC"},
      {"$APPDATA", "APPDATA"},          {"$LOCALAPPDATA", "LOCALAPPDATA"},
      {"$HOME", "USERPROFILE"},
  };
  // Read every variable before replacing, so one substitution cannot feed the next read.
  std::string values[std::size(kTable)];
  for (size_t i = 0; i < std::size(kTable); ++i)
    values[i] = platform::folder_variable(kTable[i].var);
  for (size_t i = 0; i < std::size(kTable); ++i) {
    if (!values[i].empty()) s = common::replace_all(s, kTable[i].text, values[i]);
  }
  return s;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t cp = common::decode_utf8(text, pos);
    const bool valid_char =
        !(cp == common::kReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD");
    if (valid_char && (cp == '-' || cp == '.' || cp == '_' || common::is_alphanumeric(cp))) {
      out.append(text.substr(start, pos - start));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string normalize_path_key(std::string_view text) {
  std::string s = common::replace_all(text, "/", "\\");
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return common::to_lower(s);
}

}  // namespace palimar::store
