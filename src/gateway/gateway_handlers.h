#pragma once

#include "app/command_registry.h"

namespace palimar::gateway {

void register_gateway_handlers(app::HandlerRegistry& registry);

}  // namespace palimar::gateway
