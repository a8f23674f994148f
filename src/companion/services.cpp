#include "companion/services.h"

#include <mutex>

namespace palimar::companion {
namespace {

std::mutex g_mutex;
std::shared_ptr<const CompanionServices> g_services;

}  // namespace

CompanionServices::CompanionServices() {
  build_snapshot = []() -> Result<OrderedJson> {
    return make_error("该功能尚未就绪：build_snapshot");
  };
  personas = [] {
    return OrderedJson{{"agents", OrderedJson::array()}, {"pools", OrderedJson::array()}};
  };
  skills = [] { return OrderedJson::array(); };
  open_path = [](const std::string&) -> Status { return make_error("该功能尚未就绪：open_path"); };
  operation = [](std::string_view name, const Json&) -> Result<OrderedJson> {
    return make_error("该功能尚未就绪：" + std::string(name));
  };
}

void set_companion_services(std::shared_ptr<const CompanionServices> services) {
  std::lock_guard lock(g_mutex);
  g_services = std::move(services);
}

std::shared_ptr<const CompanionServices> companion_services() {
  std::lock_guard lock(g_mutex);
  if (!g_services) g_services = std::make_shared<CompanionServices>();
  return g_services;
}

}  // namespace palimar::companion
