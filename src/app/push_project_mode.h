#pragma once
// The command-line mode "norvane --push-project <dir>": pushes one registered project
// without any window and leaves the outcome in "palimar-push-result.txt" in the
// temporary folder (the push's message, or "ERROR: " and the reason). Nothing is
// printed; the exit code is 0 after a push, 1 after any refusal or failure.

#include <filesystem>
#include <string>

#include "app/subsystems.h"

namespace palimar::app {

inline constexpr const char* kPushResultName = "palimar-push-result.txt";

std::filesystem::path push_result_path();

// The exit code, or -1 when the arguments are not this mode (argument 1 exactly
// "--push-project" and a directory after it). The first form links the subsystems
// itself: the mode runs before, and instead of, the application.
int run_push_project_mode(int argc, char** argv);
int run_push_project_mode(int argc, char** argv, const Subsystems& services);

// The mode's work for one directory: the push's message or the error text.
Result<std::string> push_registered_project(const std::string& dir, const Subsystems& services);

}  // namespace palimar::app
