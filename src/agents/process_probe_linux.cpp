#include <dirent.h>

#include <algorithm>

#include "agents/bounded_read.h"
#include "agents/detection_roots.h"
#include "agents/process_probe.h"
#include "common/text.h"

namespace palimar::agents {

namespace fs = std::filesystem;

std::vector<std::string> read_process_names(const fs::path& proc_root) {
  std::vector<std::pair<unsigned long, std::string>> pids;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return {};
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (n.size() > 10) continue;
    pids.emplace_back(std::stoul(std::string(n)), std::string(n));
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  std::vector<std::string> names;
  for (const auto& [pid, text] : pids) {
    std::string name;
    if (auto cmdline = read_file_prefix(proc_root / text / "cmdline", 64 * 1024)) {
      std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
      size_t slash = argv0.rfind('/');
      name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    }
    if (name.empty()) {
      if (auto comm = read_file_prefix(proc_root / text / "comm", 4096)) {
        name = std::string(common::trim(*comm));
      }
    }
    // Gone between listing and reading, or a process we may not look at.
    if (name.empty()) continue;
    names.push_back(common::lossy_utf8(name));
  }
  return names;
}

std::vector<AgentEvidence> list_running_processes(const fs::path& proc_root) {
  return process_evidence(read_process_names(proc_root));
}

std::vector<AgentEvidence> list_running_processes() {
  return list_running_processes(detection_roots().proc_root);
}

}  // namespace palimar::agents
