#pragma once
// A file that this thread cannot read for one scope, as one left behind by another user
// (a root-owned 0600 file after a sudo run): its mode is cleared, and for root, whom the
// mode does not stop, the capabilities that let it read any file are set aside on the
// calling thread. Everything is put back at the end of the scope.

#include <cstdint>
#include <filesystem>

namespace palimar::testing {

class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  // True when opening the file for reading now fails on this thread.
  bool active() const;

 private:
  std::filesystem::path path_;
  std::filesystem::perms mode_;
  bool caps_dropped_ = false;
  uint32_t saved_effective_[2] = {0, 0};
};

}  // namespace palimar::testing
