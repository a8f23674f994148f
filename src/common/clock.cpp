#include "common/clock.h"

#include <utility>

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

std::shared_ptr<const Clock> current_clock() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

// What clock() hands out: it asks the clock installed at the moment of each reading, so a
// reference kept by a watcher stays valid when a test puts another clock in, and a
// replaced clock goes as soon as no reading uses it.
class InstalledClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return current_clock()->now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return current_clock()->steady_now();
  }
};

}  // namespace

const Clock& clock() {
  static const InstalledClock installed;
  return installed;
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::shared_ptr<const Clock> replaced;
  std::lock_guard lock(slot_mutex());
  replaced = std::exchange(slot(), c ? std::move(c) : std::make_shared<SystemClock>());
}

int64_t unix_now_ms() {
  using namespace std::chrono;
  const auto v = duration_cast<milliseconds>(clock().now().time_since_epoch()).count();
  return v < 0 ? 0 : v;
}

}  // namespace palimar::common
