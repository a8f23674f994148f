#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/file_io.h"

namespace palimar::platform {
namespace {

// Parent of every process we may look at, read from /proc/<pid>/status.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    std::string_view name(e->d_name);
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || p != name.data() + name.size() || pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(name) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) != 0) continue;
      pid_t parent = static_cast<pid_t>(std::atol(line.c_str() + 5));
      out.emplace(parent, pid);
      break;
    }
  }
  ::closedir(dir);
  return out;
}

}  // namespace

Status kill_process_tree(pid_t root) {
  if (root <= 1 || root == ::getpid() || root == ::getpgrp()) {
    return make_error("refusing to end process " + std::to_string(root));
  }
  if (::kill(root, 0) != 0 && errno == ESRCH) {
    return make_error("no process " + std::to_string(root));
  }
  const pid_t self = ::getpid();
  std::set<pid_t> stopped;
  // Stopping first keeps a member from forking a new child between our scan and its kill;
  // rescans catch what was forked before the stop landed.
  for (int round = 0; round < 8; ++round) {
    const auto tree = children_by_parent();
    std::vector<pid_t> queue{root};
    std::set<pid_t> seen{root};
    bool grew = false;
    while (!queue.empty()) {
      pid_t p = queue.back();
      queue.pop_back();
      if (p != self && stopped.insert(p).second) {
        ::kill(p, SIGSTOP);
        grew = true;
      }
      auto [b, e] = tree.equal_range(p);
      for (auto it = b; it != e; ++it) {
        if (seen.insert(it->second).second) queue.push_back(it->second);
      }
    }
    if (!grew) break;
  }
  for (pid_t p : stopped) ::kill(p, SIGKILL);
  return {};
}

Status kill_process_tree(std::string_view pid) {
  if (pid.empty() || pid.size() > 9) return make_error("not a process id: " + std::string(pid));
  for (char c : pid) {
    if (c < '0' || c > '9') return make_error("not a process id: " + std::string(pid));
  }
  pid_t value = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), value);
  return kill_process_tree(value);
}

}  // namespace palimar::platform
