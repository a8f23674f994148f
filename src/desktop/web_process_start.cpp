#include "desktop/web_process_start.h"

#include <glib.h>
#include <link.h>

#include <vector>

#include "desktop/env_during.h"

namespace palimar::desktop {
namespace {

constexpr const char* kPreload = "LD_PRELOAD";
// The speech engine's voice that binds most of its own symbols; the build links it first.
constexpr std::string_view kVoice = "libflite_cmu_time_awb.so.1";

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int collect(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && *info->dlpi_name)
    static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
  return 0;
}

}  // namespace

std::string preload_list(std::initializer_list<std::string_view> names) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(collect, &loaded);
  std::string list;
  for (std::string_view name : names) {
    for (const std::string& path : loaded) {
      if (file_name(path) != name) continue;
      // The loader splits its list at spaces and colons, and takes a relative name as a
      // library to search for.
      if (path.front() != '/' || path.find_first_of(": ") != std::string::npos) break;
      if (!list.empty()) list += ':';
      list += path;
      break;
    }
  }
  return list;
}

void start_web_processes(const std::function<void()>& start) {
  const std::string list = g_getenv(kPreload) ? std::string() : preload_list({kVoice});
  if (list.empty()) return start();
  with_env(kPreload, list.c_str(), start);
}

}  // namespace palimar::desktop
