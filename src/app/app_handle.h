#pragma once
// The one way the application reaches the toolkit around it: events to the page and
// the two windows (and the thread that owns them). The desktop shell implements it;
// tests and the test host use RecordingAppHandle. Core code never sees the toolkit;
// state shared between calls belongs to the Application built over the handle.

#include <functional>
#include <string_view>

#include "app/window_ops.h"
#include "common/json.h"

namespace palimar::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every window. Safe from any thread.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // A desktop notification with a title and a body. Safe from any thread; one that cannot
  // be shown is dropped.
  virtual void notify(std::string_view title, std::string_view body) {
    (void)title;
    (void)body;
  }
  // The windows, their loop's thread and quitting.
  virtual WindowSystem& windows() = 0;

  // emit() as a plain function, for code that takes an emitter of generic JSON.
  std::function<void(std::string_view, const Json&)> emitter() {
    return
        [this](std::string_view event, const Json& payload) { emit(event, OrderedJson(payload)); };
  }
};

}  // namespace palimar::app
