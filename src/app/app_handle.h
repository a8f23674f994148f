#pragma once
// The one way the application reaches the toolkit around it: events to the page and
// the two windows (and the thread that owns them). The desktop shell implements it;
// tests and the test host use RecordingAppHandle. Core code never sees the toolkit;
// state shared between calls belongs to the Application built over the handle.

#include <functional>
#include <string_view>

#include "app/window_ops.h"
#include "chat/event_sink.h"
#include "common/json.h"

namespace palimar::app {

// Events and notifications (emit, notify) come from the chat's sink, the part of the
// handle the layers below the application may hold.
class AppHandle : public chat::EventSink {
 public:
  // The windows, their loop's thread and quitting.
  virtual WindowSystem& windows() = 0;

  // emit() as a plain function, for code that takes an emitter of generic JSON.
  std::function<void(std::string_view, const Json&)> emitter() {
    return
        [this](std::string_view event, const Json& payload) { emit(event, OrderedJson(payload)); };
  }
};

}  // namespace palimar::app
