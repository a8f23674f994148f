#include "agents/folder_names.h"

#include <dirent.h>

#include <string_view>

#include "common/text.h"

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

std::string replace_code_points(std::string_view name, bool (*keep)(char32_t), char replacement) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t start = pos;
    const char32_t cp = common::decode_utf8(name, pos);
    if (keep(cp))
      out.append(name.substr(start, pos - start));
    else
      out.push_back(replacement);
  }
  return out;
}

}  // namespace palimar::agents
