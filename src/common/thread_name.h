#pragma once
// The name of the calling thread, as crash records show it. Kept in a fixed buffer per
// thread, so the fatal-signal handler can read it without allocating.

#include <cstddef>
#include <string_view>

namespace palimar::common {

inline constexpr size_t kThreadNameBytes = 64;

// Names the calling thread: our record keeps the first 63 bytes, cut before a whole
// character; the kernel keeps at most 15.
void set_thread_name(std::string_view name);
// The name given on this thread, empty when none. Safe in a signal handler.
const char* thread_name();

}  // namespace palimar::common
