#pragma once
// What chat needs of the application around it: events to the page and notifications.
// The application's handle is one; chat takes this rather than the handle so that it does
// not depend on the layer that drives it.

#include <string_view>

#include "common/json.h"

namespace palimar::chat {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the event to every window. Safe from any thread.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // A desktop notification with a title and a body. Safe from any thread; one that cannot
  // be shown is dropped.
  virtual void notify(std::string_view title, std::string_view body) {
    (void)title;
    (void)body;
  }
};

}  // namespace palimar::chat
