#include "common/own_writes.h"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace palimar::common {
namespace fs = std::filesystem;
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Written {
  int active = 0;
  SteadyTime ended{};
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Written, std::less<>> paths;
};

// One per process: every writer and every watcher of the process share it. Never
// destroyed, as writes may still end on threads that outlive the statics.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::string key_of(const fs::path& path) {
  std::string key = path.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The same place through its folder's real path, for a project reached through a link.
fs::path resolved_of(const fs::path& path) {
  std::error_code ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return {};
  return parent / path.filename();
}

// With the mutex held: forgets writes whose grace is over.
void prune(Registry& r, SteadyTime now) {
  for (auto it = r.paths.begin(); it != r.paths.end();) {
    if (it->second.active == 0 && now - it->second.ended > kOwnWriteGrace)
      it = r.paths.erase(it);
    else
      ++it;
  }
}

void begin(const fs::path& path) {
  if (path.empty()) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.paths[key_of(path)].active;
}

void end(const fs::path& path) {
  if (path.empty()) return;
  Registry& r = registry();
  const SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard lock(r.mutex);
  auto it = r.paths.find(key_of(path));
  if (it != r.paths.end()) {
    if (it->second.active > 0) --it->second.active;
    it->second.ended = now;
  }
  prune(r, now);
}

// With the mutex held: the written path itself, or a folder above it, is registered.
bool matches(const Registry& r, const std::string& key) {
  for (std::string at = key;;) {
    if (r.paths.count(at)) return true;
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos || at.size() == 1) return false;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

}  // namespace

OwnWrite::OwnWrite(const fs::path& path) : path_(path), resolved_(resolved_of(path)) {
  if (key_of(resolved_) == key_of(path_)) resolved_.clear();
  begin(path_);
  begin(resolved_);
}

OwnWrite::~OwnWrite() {
  end(path_);
  end(resolved_);
}

bool is_own_write(const fs::path& path) {
  Registry& r = registry();
  const std::string key = key_of(path);
  {
    std::lock_guard lock(r.mutex);
    prune(r, std::chrono::steady_clock::now());
    if (r.paths.empty()) return false;
    if (matches(r, key)) return true;
  }
  const fs::path resolved = resolved_of(path);
  if (resolved.empty()) return false;
  std::lock_guard lock(r.mutex);
  return matches(r, key_of(resolved));
}

}  // namespace palimar::common
