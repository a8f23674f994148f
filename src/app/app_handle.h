#pragma once
// The one way handlers reach the program around them: events to the page, the two
// windows (and the thread that owns them), and state shared between calls. The desktop
// shell implements it; tests and the test host use RecordingAppHandle. Core code never
// sees the toolkit.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "app/window_ops.h"
#include "common/json.h"

namespace palimar::app {

// State that lives as long as the application and is shared between calls (caches,
// running servers, process tables). One slot per type, created on first use.
class SharedState {
 public:
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every window. Safe from any thread.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // The windows, their loop's thread and quitting.
  virtual WindowSystem& windows() = 0;

  // emit() as a plain function, for code that takes an emitter of generic JSON.
  std::function<void(std::string_view, const Json&)> emitter() {
    return
        [this](std::string_view event, const Json& payload) { emit(event, OrderedJson(payload)); };
  }

  SharedState& shared() { return shared_; }

 private:
  SharedState shared_;
};

}  // namespace palimar::app
