#pragma once
// Starting the program at log-in: an XDG autostart entry for the running executable.

#include <filesystem>

#include "common/result.h"

namespace palimar::platform {

// ~/.config/autostart/palimar.desktop (XDG_CONFIG_HOME honoured).
std::filesystem::path autostart_entry_path();
bool autostart_entry_exists();
// Writes the entry for `executable`, replacing an older one.
Status write_autostart_entry(const std::filesystem::path& executable);
// Removing an entry that does not exist is not an error.
Status remove_autostart_entry();
// The running program's own path.
Result<std::filesystem::path> current_executable();

}  // namespace palimar::platform
