#pragma once
// The command handlers of agent instruction injection, put into the dispatcher's registry.

#include "app/command_registry.h"

namespace palimar::inject {

void register_inject_handlers(app::HandlerRegistry& registry);

}  // namespace palimar::inject
