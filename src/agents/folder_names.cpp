#include "agents/folder_names.h"

#include <dirent.h>

#include <string_view>

namespace palimar::agents {

std::vector<std::string> list_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(dir);
  return out;
}

}  // namespace palimar::agents
