/*
 * Sets a variable around one synchronous call, then unsets it; a variable that already exists
 * stays untouched.
 */
#include "desktop/env_during.h"

#include <glib.h>

namespace palimar::desktop {

void with_env(const char* name, const char* value, const std::function<void()>& fn) {
  const bool set = g_getenv(name) == nullptr;
  if (set) g_setenv(name, value, TRUE);
  fn();
  if (set) g_unsetenv(name);
}

}  // namespace palimar::desktop
