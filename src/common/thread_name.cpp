#include "common/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace palimar::common {
namespace {

// Trivially initialised, so reading it runs no constructor on any thread.
thread_local char t_thread_name[kThreadNameBytes];

}  // namespace

void set_thread_name(std::string_view name) {
  size_t n = std::min(name.size(), kThreadNameBytes - 1);
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(t_thread_name, name.data(), n);
  t_thread_name[n] = '\0';
  const std::string kernel_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

const char* thread_name() { return t_thread_name; }

}  // namespace palimar::common
