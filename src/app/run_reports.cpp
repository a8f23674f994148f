#include "app/run_reports.h"

namespace palimar::app {

work::RunReports reports_to(AppHandle& app) {
  AppHandle* handle = &app;
  return {
      [handle](std::string_view name, const OrderedJson& payload) { handle->emit(name, payload); },
      [handle](const std::string& title, const std::string& body) { handle->notify(title, body); }};
}

}  // namespace palimar::app
