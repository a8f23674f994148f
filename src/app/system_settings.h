#pragma once
// Autostart at log-in and who may open the data directory.

#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

bool autostart_status();
// Answers the new state.
Result<bool> autostart_set(bool enabled);

// {"protected": no access for group and others, "detail": a short description}.
OrderedJson acl_status();
// Closes the data directory to other accounts (mode 0700).
Result<std::string> harden_data_acl();
// Gives the data directory its default mode again.
Result<std::string> relax_data_acl();

}  // namespace palimar::app
