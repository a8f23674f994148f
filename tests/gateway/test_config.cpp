#include "test_config.h"

#include <mutex>

// Until the settings store lands, the suite answers load_config itself.
namespace palimar::store {
namespace {
std::mutex g_mutex;
Config g_config;
}  // namespace

Config load_config() {
  std::lock_guard lock(g_mutex);
  return g_config;
}

}  // namespace palimar::store

namespace palimar::gateway::testing {

void use_config(const store::Config& config) {
  std::lock_guard lock(store::g_mutex);
  store::g_config = config;
}

}  // namespace palimar::gateway::testing
