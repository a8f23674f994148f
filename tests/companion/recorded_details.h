#pragma once
// The status details a relay connection or the SSH tunnel writes, recorded in order, for
// tests that wait until a number of them have been written.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace palimar::companion::testing {

class RecordedDetails {
 public:
  std::function<void(const std::string&)> observer() {
    return [this](const std::string& d) {
      std::lock_guard lock(mutex_);
      seen_.push_back(d);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(size_t n,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
    return seen_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

}  // namespace palimar::companion::testing
