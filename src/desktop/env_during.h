#pragma once
// Settings the window layer gives WebKit or the toolkit through the environment, there only
// while they are read: the programs the workbench starts later never inherit them.

#include <functional>

namespace palimar::desktop {

// Runs `fn` with `name` set to `value`, unless the user has set `name` already (then their
// value stands and nothing is changed). Called before the program's other threads run.
void with_env(const char* name, const char* value, const std::function<void()>& fn);

}  // namespace palimar::desktop
