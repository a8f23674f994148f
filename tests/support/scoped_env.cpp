#include "support/scoped_env.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace palimar::testing {

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  for (const auto& [saved, value] : saved_) {
    if (saved == name) return;
  }
  const char* v = std::getenv(name.c_str());
  saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  env_.emplace();
  env_->set("TZ", tz);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  env_.reset();
  ::tzset();
}

std::optional<bool> run_without_profile(const std::function<bool()>& check) {
  if (::geteuid() != 0) return std::nullopt;
  // A user id far outside the ones a system hands out.
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::unsetenv("HOME");
    if (::setuid(uid) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
    return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace palimar::testing
