#pragma once
// Fuzz targets whose reader looks for its file under the profile get a HOME of their own:
// a temp directory made once per process (with the data directory in it) and removed at
// exit, so no input ever reaches the real profile.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace palimar::fuzz {

class FuzzHome {
 public:
  FuzzHome() {
    const char* base = ::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/palimar-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ::abort();
    root_ = templ;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "APPDATA", "LOCALAPPDATA", "USERPROFILE"})
      ::unsetenv(name);
    ::setenv("HOME", root_.c_str(), 1);
    make_data_dir();
  }
  ~FuzzHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FuzzHome(const FuzzHome&) = delete;
  FuzzHome& operator=(const FuzzHome&) = delete;

  const std::filesystem::path& path() const { return root_; }

  // ~/.ostrand, which the program makes at start (a target that empties HOME makes it again).
  void make_data_dir() const {
    std::error_code ec;
    std::filesystem::create_directories(root_ / ".ostrand", ec);
  }

  // Replaces the file below HOME with the bytes (folders made as needed).
  void write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path p = root_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path root_;
};

// The one home of the process (made on first use).
inline const FuzzHome& fuzz_home() {
  static FuzzHome home;
  return home;
}

}  // namespace palimar::fuzz
