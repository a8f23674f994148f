#include "desktop/cpu_painting.h"

#include <dlfcn.h>
#include <glib.h>

#include "desktop/env_during.h"

namespace palimar::desktop {
namespace {

constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kForceCompositing = "WEBKIT_FORCE_COMPOSITING_MODE";

// The EGL dispatcher this process already has (WebKit links it) chooses its drivers once,
// at its first call. Asked now with the driver list pointing at nothing, it keeps none
// for this process: WebKit's window side then finds no EGL display and paints through
// shared memory, which it does anyway without compositing. Without this, starting the web
// process loaded the GL driver here (without a GPU, Mesa's software one with LLVM: about
// 30 MB of this process's memory) only to ask it for a render node.
void settle_egl_without_drivers() {
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || g_getenv("__EGL_VENDOR_LIBRARY_DIRS"))
    return;
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!egl) return;
  using QueryString = const char* (*)(void* display, int name);
  auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
  constexpr int kEglExtensions = 0x3055;
  // /dev/null is a driver list that names no driver and that nobody can write one into.
  if (query)
    with_env("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null",
             [&] { (void)query(nullptr, kEglExtensions); });
  ::dlclose(egl);
}

}  // namespace

CpuPainting::CpuPainting()
    : ours_(g_getenv(kNoCompositing) == nullptr && g_getenv(kForceCompositing) == nullptr) {}

bool CpuPainting::start_toolkit(const std::function<bool()>& start) const {
  if (!ours_) return start();
  // The toolkit would open the X display's GLX at once to list its GL visuals, which
  // loads the GL driver; none of our windows draws with GL.
  bool started = false;
  with_env("GDK_GL", "disable", [&] { started = start(); });
  return started;
}

void CpuPainting::make_context(const std::function<void()>& make_context) const {
  if (!ours_) return make_context();
  settle_egl_without_drivers();
  // WebKit reads the compositing choice when the context is made.
  with_env(kNoCompositing, "1", make_context);
}

}  // namespace palimar::desktop
