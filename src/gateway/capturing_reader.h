#pragma once
// The bounded copy of a relayed answer that goes to the call recorder. Bytes beyond the
// limit still reach the agent; they are only not kept.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace palimar::gateway {

inline constexpr size_t kCaptureLimit = 20 * 1024 * 1024;

class CapturingReader {
 public:
  using Completion = std::function<void(std::string captured)>;

  explicit CapturingReader(Completion on_end, size_t limit = kCaptureLimit)
      : on_end_(std::move(on_end)), limit_(limit) {}

  // One piece of the answer as it passes to the agent.
  void read_step(std::string_view bytes) {
    if (captured_.size() < limit_) captured_.append(bytes.substr(0, limit_ - captured_.size()));
  }
  // The answer reached its end: the completion runs once, with the captured bytes.
  // A reader destroyed before this never calls it.
  void finish() {
    if (!on_end_) return;
    Completion done = std::move(on_end_);
    on_end_ = nullptr;
    done(std::move(captured_));
    captured_.clear();
  }
  size_t captured_size() const { return captured_.size(); }

 private:
  Completion on_end_;
  size_t limit_;
  std::string captured_;
};

}  // namespace palimar::gateway
