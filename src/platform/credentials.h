#pragma once
// Secrets of the user (tokens, keys, device secrets) in the desktop's keyring, under the
// program's service name and an account name. There is no fallback to a file: without a
// reachable keyring the caller gets the keyring's own error.
//
// Every call may block on the session bus (an unlock prompt waits for the user), so none
// may run on the window's thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::platform {

// The service every entry of the program is stored under.
inline constexpr std::string_view kCredentialService = "com.ostrand.ruduzered";

// The secret, none when no entry exists; an error when the keyring cannot be reached.
Result<std::optional<std::string>> read_credential(std::string_view account);
// Creates or replaces the entry.
Status store_credential(std::string_view account, std::string_view secret);
// Removes the entry; removing one that does not exist succeeds.
Status delete_credential(std::string_view account);

}  // namespace palimar::platform
