#pragma once
// The settings page's commands: the configuration and the "about" information.

#include <cstdint>
#include <filesystem>

#include "common/json.h"
#include "common/result.h"
#include "store/config.h"

namespace palimar::app {

// The current settings, compact, keys in their fixed order. Never an error.
OrderedJson get_config();
// Applies the keys the page changed to the current file, checks the thresholds, brings
// backupKeep into 1..50 and a gatewayPort below 1024 to 8787, saves, and answers the
// saved settings. Keys the page did not send keep what other writers gave them.
Result<OrderedJson> update_config(const store::ConfigPatch& patch);

// Total bytes of all files under the directory; links are counted, never followed.
uint64_t dir_size(const std::filesystem::path& dir);

// `installed_agents` comes from agent detection, which the caller runs.
OrderedJson get_app_info(size_t installed_agents);

inline constexpr const char* kShellName = "WebKitGTK";
// The WebKitGTK version the program was built against, "2" when the build could not tell.
const char* shell_version();

}  // namespace palimar::app
