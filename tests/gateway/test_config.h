#pragma once
// The settings the gateway reads during a test.

#include "store/config.h"

namespace palimar::gateway::testing {

// Writes `config` as config.json of the current HOME (its data directory must exist).
void use_config(const store::Config& config);

}  // namespace palimar::gateway::testing
