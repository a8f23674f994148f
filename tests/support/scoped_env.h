#pragma once
// Environment changes that last for one scope: variables set or unset and put back
// afterwards, and a run of code in a child process whose profile cannot be found.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace palimar::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets TZ and re-reads it; the previous zone is restored at the end of the scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// Runs `check` in a forked child without HOME under a user id that has no password
// database entry, so no profile folder can be found. The child's answer, or none when
// this process may not change its user id (not root).
std::optional<bool> run_without_profile(const std::function<bool()>& check);

}  // namespace palimar::testing
