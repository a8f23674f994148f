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
  api.listen('todo-done', (p) => report('todo-done ' + JSON.stringify(p)));
  // A second start with "--e2e-todo <project id> <text>" writes a todo from the widget;
  // one with "--e2e-run <todo id>" runs it from the main window.
  api.listen('second-instance', (p) => {
    const args = (p && p[0]) || [];
    const todo = args.indexOf('--e2e-todo');
    if (todo >= 0 && api.label === 'widget')
      api.invoke('append_note', { projectId: args[todo + 1], kind: 'todo', content: args[todo + 2] })
        .then((e) => report('todo-added ' + e.id), (e) => report('todo-add-error ' + e));
    // "--e2e-approve <proposal id>" starts a controlled commit; "--e2e-quit" quits.
    const approve = args.indexOf('--e2e-approve');
    if (approve >= 0 && api.label === 'main')
      api.invoke('decide_proposal', { proposalId: args[approve + 1], action: 'approve' })
        .then(() => report('approved'), (e) => report('approve-error ' + e));
    if (args.indexOf('--e2e-quit') >= 0 && api.label === 'main') api.invoke('quit_app', {});
    const run = args.indexOf('--e2e-run');
    if (run >= 0 && api.label === 'main')
      api.invoke('run_todo', { todoId: args[run + 1] })
        .then(() => report('todo-run ' + args[run + 1]), (e) => report('todo-run-error ' + e));
  });
  // The first frame that shows the overview: the desktop benchmark's "painted" mark.
  if (api.label === 'main') {
    const ready = () => document.querySelector('.overview-grid');
    const mark = () => requestAnimationFrame(() => requestAnimationFrame(() => report('painted')));
    window.addEventListener('DOMContentLoaded', () => {
      if (ready()) return mark();
      const o = new MutationObserver(() => { if (ready()) { o.disconnect(); mark(); } });
      o.observe(document.documentElement, { childList: true, subtree: true });
    });
  }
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
