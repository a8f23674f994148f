#pragma once
// Test seams of run_shell.

#include <chrono>

namespace palimar::assistant {

// The time a command may run before its process group is ended (120 s unless a test
// shortens it).
void set_shell_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace palimar::assistant
