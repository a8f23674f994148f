#include "app/run_reports.h"

#include <memory>

namespace palimar::app {
namespace {

class AppRunReports final : public work::RunReports {
 public:
  explicit AppRunReports(AppHandle& app) : app_(app) {}
  void emit(std::string_view name, const OrderedJson& payload) const override {
    app_.emit(name, payload);
  }
  void notify(const std::string& title, const std::string& body) const override {
    app_.notify(title, body);
  }

 private:
  // Held by reference, so sharing the reports does not keep the handle alive.
  AppHandle& app_;
};

}  // namespace

work::SharedRunReports reports_to(AppHandle& app) { return std::make_shared<AppRunReports>(app); }

}  // namespace palimar::app
