#pragma once
// The settings the gateway reads during a test.

#include "store/config.h"

namespace palimar::gateway::testing {

// Makes `config` what load_config answers from now on in this test program.
void use_config(const store::Config& config);

}  // namespace palimar::gateway::testing
