#include "agents/path_index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/text.h"

namespace palimar::agents {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The text after the last dot that is not the first character, dot included; empty when none.
std::string dotted_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

}  // namespace

void index_path_programs(PathIndex& index, std::optional<std::string_view> path_list) {
  std::string path_value;
  if (path_list) {
    path_value = std::string(*path_list);
  } else if (const char* env = std::getenv("PATH")) {
    path_value = env;
  } else {
    return;
  }
  for (const auto& folder : split(path_value, ':')) {
    // A relative entry would make the index depend on the current folder.
    if (folder.empty() || folder.front() != '/') continue;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      std::string full = (fs::path(folder) / std::string(name)).string();
      struct stat st {};
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) continue;
      std::string key = common::to_lower(common::lossy_utf8(name));
      index.emplace(std::move(key), common::lossy_utf8(full));
    }
    ::closedir(dir);
  }
}

std::vector<std::string> pathext_program_keys(std::string_view file_name,
                                              std::optional<std::string_view> pathext) {
  std::string_view list =
      (pathext && !pathext->empty()) ? *pathext : std::string_view(".COM;.EXE;.BAT;.CMD");
  std::vector<std::string> exts;
  for (auto& piece : split(list, ';')) {
    if (!piece.empty()) exts.push_back(common::to_lower(piece));
  }
  std::string lower = common::to_lower(file_name);
  std::string ext = common::to_lower(dotted_extension(lower));
  if (ext.empty()) return {};
  bool listed = false;
  for (const auto& e : exts) {
    if (e == ext) listed = true;
  }
  if (!listed) return {};
  std::string stem = lower;
  while (stem.size() >= ext.size() && stem.ends_with(ext)) stem.resize(stem.size() - ext.size());
  std::vector<std::string> keys;
  keys.push_back(stem);
  keys.push_back(lower);
  return keys;
}

std::vector<std::string> split_windows_path_list(std::string_view path) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace palimar::agents
