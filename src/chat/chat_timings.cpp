#include "chat/chat_timings.h"

#include <mutex>

namespace palimar::chat {
namespace {
std::mutex g_mutex;
ChatTimings g_timings;
}  // namespace

ChatTimings chat_timings() {
  std::lock_guard lock(g_mutex);
  return g_timings;
}

void set_chat_timings(const ChatTimings& timings) {
  std::lock_guard lock(g_mutex);
  g_timings = timings;
}

}  // namespace palimar::chat
