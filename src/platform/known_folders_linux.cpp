#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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
