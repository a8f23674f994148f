#include <dirent.h>

#include <algorithm>

#include "common/text.h"
#include "platform/bounded_read.h"
#include "platform/process_list.h"

namespace palimar::platform {

namespace fs = std::filesystem;

fs::path process_table() { return "/proc"; }

std::vector<std::string> running_process_names(const fs::path& table) {
  std::vector<std::pair<unsigned long, std::string>> pids;
  DIR* dir = ::opendir(table.c_str());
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
    if (auto cmdline = read_file_prefix(table / text / "cmdline", 64 * 1024)) {
      std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
      size_t slash = argv0.rfind('/');
      name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    }
    if (name.empty()) {
      if (auto comm = read_file_prefix(table / text / "comm", 4096)) {
        name = std::string(common::trim(*comm));
      }
    }
    // Gone between listing and reading, or a process we may not look at.
    if (name.empty()) continue;
    names.push_back(common::lossy_utf8(name));
  }
  return names;
}

}  // namespace palimar::platform
