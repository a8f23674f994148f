#include "platform/process_tree.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace palimar::platform {
namespace {

std::map<pid_t, std::vector<pid_t>> children_by_parent() {
  std::map<pid_t, std::vector<pid_t>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) != 0) continue;
      pid_t parent = 0;
      const char* p = line.data() + 5;
      while (*p == ' ' || *p == '\t') ++p;
      std::from_chars(p, line.data() + line.size(), parent);
      out[parent].push_back(pid);
      break;
    }
  }
  return out;
}

void collect(pid_t root, std::set<pid_t>& tree) {
  const auto children = children_by_parent();
  std::vector<pid_t> stack{root};
  while (!stack.empty()) {
    const pid_t p = stack.back();
    stack.pop_back();
    if (!tree.insert(p).second) continue;
    if (auto it = children.find(p); it != children.end())
      for (pid_t c : it->second) stack.push_back(c);
  }
}

}  // namespace

Status kill_process_tree(std::string_view text) {
  if (text.empty() || text.size() > 9) return make_error("无效的进程号：" + std::string(text));
  for (char c : text)
    if (c < '0' || c > '9') return make_error("无效的进程号：" + std::string(text));
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  if (pid <= 1 || pid == ::getpid() || ::getpgid(pid) == ::getpgrp())
    return make_error("拒绝结束该进程：" + std::string(text));
  if (::kill(pid, 0) != 0) return make_error("进程不存在：" + std::string(text));

  const pid_t own_group = ::getpgrp();
  const auto spared = [&](pid_t p) { return p == ::getpid() || ::getpgid(p) == own_group; };
  std::set<pid_t> tree;
  for (int round = 0; round < 4; ++round) {
    std::set<pid_t> now;
    collect(pid, now);
    for (pid_t p : now)
      if (!tree.count(p) && !spared(p)) ::kill(p, SIGSTOP);
    const bool grew = now.size() != tree.size();
    tree = std::move(now);
    if (!grew) break;
  }
  for (pid_t p : tree)
    if (!spared(p)) ::kill(p, SIGKILL);
  return {};
}

}  // namespace palimar::platform
