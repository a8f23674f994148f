#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/file_io.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::platform {
namespace {

std::optional<fs::path> absolute_env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  // The XDG rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<fs::path> find_profile_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  // The suggested size is only a first guess: a long entry answers ERANGE and needs more.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
         buf.size() < (size_t{1} << 20)) {
    buf.resize(buf.size() * 4);
  }
  if (rc == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

fs::path profile_dir() { return find_profile_dir().value_or(fs::path(".")); }

fs::path app_data_dir() {
  if (auto p = absolute_env_dir("XDG_CONFIG_HOME")) return *p;
  return profile_dir() / ".config";
}

fs::path local_app_data_dir() {
  if (auto p = absolute_env_dir("XDG_DATA_HOME")) return *p;
  return profile_dir() / ".local" / "share";
}

fs::path cache_dir() {
  if (auto p = absolute_env_dir("XDG_CACHE_HOME")) return *p;
  return profile_dir() / ".cache";
}

fs::path temp_dir() {
  if (auto p = absolute_env_dir("TMPDIR")) return *p;
  return fs::path("/tmp");
}

std::optional<fs::path> user_dir_from_text(std::string_view text, std::string_view key,
                                           const fs::path& home) {
  std::optional<fs::path> found;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") continue;
    line.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      found = home / value.substr(std::min<size_t>(value.size(), 6));
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  return found;
}

fs::path user_dir(UserDir which) {
  const char* key = "XDG_DESKTOP_DIR";
  const char* english = "Desktop";
  if (which == UserDir::kDocuments) {
    key = "XDG_DOCUMENTS_DIR";
    english = "Documents";
  } else if (which == UserDir::kDownload) {
    key = "XDG_DOWNLOAD_DIR";
    english = "Downloads";
  }
  const fs::path home = profile_dir();
  const fs::path listing = app_data_dir() / "user-dirs.dirs";
  std::error_code ec;
  // The desktop writes a few lines; anything larger is not its file.
  if (const auto size = fs::file_size(listing, ec); !ec && size < (1u << 20)) {
    if (auto text = common::read_file(listing)) {
      if (auto dir = user_dir_from_text(*text, key, home)) return *dir;
    }
  }
  if (auto dir = absolute_env_dir(key)) return *dir;
  return home / english;
}

std::optional<fs::path> runtime_dir() { return absolute_env_dir("XDG_RUNTIME_DIR"); }

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!common::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string folder_variable(std::string_view name) {
  if (auto v = env_var(name); v && !v->empty()) return *v;
  if (name == "APPDATA") return app_data_dir().string();
  if (name == "LOCALAPPDATA") return local_app_data_dir().string();
  if (name == "USERPROFILE") {
    if (auto home = find_profile_dir()) return home->string();
  }
  return {};
}

}  // namespace palimar::platform
