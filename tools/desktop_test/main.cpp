// The desktop program with a test hook in its pages: the hook reports what the page
// sees (an invoke round trip, events) through log_frontend_error, so a test driving the
// real windows under Xvfb can read it from frontend-errors.log. Built with the tests,
// never installed.
#include "desktop/desktop_app.h"

namespace {

constexpr const char* kHook = R"JS((() => {
  const api = window.__PALIMAR__;
  const report = (msg) => api.invoke('log_frontend_error', { message: 'E2E ' + api.label + ' ' + msg });
  api.listen('second-instance', (p) => report('second-instance ' + JSON.stringify(p)));
  api.listen('widget-pin-changed', (p) => report('widget-pin-changed ' + JSON.stringify(p)));
  window.addEventListener('DOMContentLoaded', () => {
    api.invoke('logs_dir_path', {}).then((p) => report('invoke ' + p), (e) => report('invoke-error ' + e));
  });
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  palimar::desktop::DesktopOptions options;
  options.test_script = kHook;
  return palimar::desktop::run_desktop(argc, argv, options);
}
