#pragma once
// Runs one test again in a child of the test program inside its own session bus with a
// fresh, unlocked gnome-keyring, so a test that stores secrets never touches a real
// keyring. The test body checks `in_private_keyring()`: false in the parent, which then
// calls `rerun_in_private_keyring` and returns.

#include <string>

namespace palimar::testing {

bool in_private_keyring();
// Reruns the current test in the child and fails the parent's test when the child's
// run fails; skips when dbus-run-session or gnome-keyring-daemon is missing.
void rerun_in_private_keyring();

}  // namespace palimar::testing
