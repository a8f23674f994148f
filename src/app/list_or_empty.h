#pragma once
// The list commands answer a list whatever happens; a failure is kept for the user's
// crash log instead of reaching the page as an empty-looking success with no trace.

#include <exception>
#include <string>
#include <string_view>

#include "app/logs.h"
#include "common/json.h"

namespace palimar::app {

template <class F>
OrderedJson list_or_empty(std::string_view command, F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    report_internal_failure(std::string(command) + ": " + e.what());
  } catch (...) {
    report_internal_failure(std::string(command) + ": unknown failure");
  }
  return OrderedJson::array();
}

}  // namespace palimar::app
