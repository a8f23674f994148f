#include "common/clock.h"

#include <vector>

namespace palimar::common {
namespace {

std::shared_ptr<const Clock>& slot() {
  static std::shared_ptr<const Clock> current = std::make_shared<SystemClock>();
  return current;
}
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const Clock& clock() {
  std::lock_guard lock(slot_mutex());
  return *slot();
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::lock_guard lock(slot_mutex());
  // Keep every clock ever installed alive, so references handed out earlier stay valid.
  static std::vector<std::shared_ptr<const Clock>> retired;
  retired.push_back(slot());
  slot() = c ? std::move(c) : std::make_shared<SystemClock>();
}

int64_t unix_now_ms() {
  using namespace std::chrono;
  const auto v = duration_cast<milliseconds>(clock().now().time_since_epoch()).count();
  return v < 0 ? 0 : v;
}

}  // namespace palimar::common
