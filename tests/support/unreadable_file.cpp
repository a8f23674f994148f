/*
 * Clears a file's mode for one scope and, when running as root, also lowers the two capabilities
 * that bypass file modes. The destructor puts back the saved capabilities and then the saved mode,
 * so it has to run on the thread that made the object.
 */
#include "support/unreadable_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace palimar::testing {

namespace {

bool get_caps(__user_cap_data_struct (&data)[2]) {
  // Version 3 passes 64 capability bits as two 32-bit halves; pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

UnreadableFile::UnreadableFile(const std::filesystem::path& path)
    : path_(path), mode_(std::filesystem::status(path).permissions()) {
  std::filesystem::permissions(path_, std::filesystem::perms::none);
  if (::geteuid() != 0) return;
  __user_cap_data_struct data[2] = {};
  if (!get_caps(data)) return;
  saved_effective_[0] = data[0].effective;
  saved_effective_[1] = data[1].effective;
  // Only the effective set changes. The permitted set keeps both bits, which lets the destructor
  // raise them again.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  caps_dropped_ = set_caps(data);
}

UnreadableFile::~UnreadableFile() {
  if (caps_dropped_) {
    __user_cap_data_struct data[2] = {};
    if (get_caps(data)) {
      data[0].effective = saved_effective_[0];
      data[1].effective = saved_effective_[1];
      (void)set_caps(data);
    }
  }
  // The error code overload keeps the destructor from throwing.
  std::error_code ec;
  std::filesystem::permissions(path_, mode_, ec);
}

bool UnreadableFile::active() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace palimar::testing
