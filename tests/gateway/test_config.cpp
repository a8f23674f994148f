/*
 * Saves a test's settings through the store and throws when that fails, so no test runs on without
 * them.
 */
#include "test_config.h"

#include <stdexcept>

namespace palimar::gateway::testing {

void use_config(const store::Config& config) {
  const Status saved = store::save_config(config);
  if (!saved) throw std::runtime_error("could not save the test settings: " + saved.error());
}

}  // namespace palimar::gateway::testing
