#pragma once
// The SSH tunnel's status as the page reads it, and the official relay's three commands.
// This build carries no official relay address: it offers none, and switching it off
// stops the tunnel and resets its settings.

#include <string>

#include "common/json.h"
#include "common/result.h"

namespace palimar::companion {

class Companion;

OrderedJson relay_status_now(const Companion& companion);

bool official_relay_available();
Result<OrderedJson> official_relay_enable();
Result<OrderedJson> official_relay_disable(Companion& companion);

}  // namespace palimar::companion
