#pragma once
// The files this process is writing, while it writes them and for a short grace after:
// a watcher of the user's folders reports them a moment after the write, and they are
// our work, not the user's. A write that lies behind the grace is anyone's again, so the
// user's own edit of the same file later is seen as theirs.

#include <chrono>
#include <filesystem>

namespace palimar::common {

// How long after a write ends its path still counts as ours. Measured on the machine's
// own clock: it covers the kernel's delivery of the change, which no test clock moves.
inline constexpr std::chrono::milliseconds kOwnWriteGrace{2000};

// Marks `path` (a file, or a folder and everything below it) as being written until the
// scope ends.
class OwnWrite {
 public:
  explicit OwnWrite(const std::filesystem::path& path);
  ~OwnWrite();
  OwnWrite(const OwnWrite&) = delete;
  OwnWrite& operator=(const OwnWrite&) = delete;

 private:
  std::filesystem::path path_;
  std::filesystem::path resolved_;
};

// True while `path`, or a folder holding it, is being written by this process or was
// within the grace.
bool is_own_write(const std::filesystem::path& path);

}  // namespace palimar::common
