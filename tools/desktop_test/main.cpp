// The desktop program with a test hook in its pages: the hook reports what the page
// sees (an invoke round trip, events) through log_frontend_error, so a test driving the
// real windows under Xvfb can read it from frontend-errors.log. Built with the tests,
// never installed.
#include <string>

#include "desktop/desktop_app.h"
#include "page_probes.h"

namespace {

constexpr const char* kHook = R"JS((() => {
  const api = window.__PALIMAR__;
  const report = (msg) => api.invoke('log_frontend_error', { message: 'E2E ' + api.label + ' ' + msg });
  // When each page's navigation began (wall clock, ms), for the order the pages load in.
  report('navigated ' + Math.round(performance.timeOrigin));
  // The main page sets its window's colours at once, while the window's first size may
  // still be settling (a busy machine's order): they must change no size, which the size
  // rule's check then sees. The page sets its own colours later, as it always does.
  if (api.label === 'main') api.invoke('set_window_theme', { theme: 'light' });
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
  // "--e2e-settings" opens the settings page in the main window and reports where its
  // section buttons are, so the suite can click them with the real pointer; every click
  // that reaches one of them is reported.
  document.addEventListener('click', (e) => {
    const item = e.target instanceof Element && e.target.closest('.settings-nav-item');
    if (item) report('settings-click ' + item.dataset.section);
  }, true);
  api.listen('second-instance', (p) => {
    const args = (p && p[0]) || [];
    if (args.indexOf('--e2e-settings') < 0 || api.label !== 'main') return;
    [...document.querySelectorAll('.nav-item')].find((n) => n.textContent.includes('设置'))?.click();
    const started = Date.now();
    const look = () => {
      const items = [...document.querySelectorAll('.settings-nav-item')];
      if (!items.length && Date.now() - started < 10000) return setTimeout(look, 100);
      const rects = items.map((el) => {
        const r = el.getBoundingClientRect();
        return { id: el.dataset.section, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      });
      report('settings-rects ' + JSON.stringify({ scale: window.devicePixelRatio, items: rects }));
    };
    look();
  });
  // The first frame that shows the overview: the desktop benchmark's "painted" mark.
  // It says where the time went, in ms after the navigation began (`origin`, wall clock):
  // the document parsed and its script run, the shell's first render (the loading screen),
  // the overview in the document, and the painted frame.
  if (api.label === 'main') {
    const marks = {};
    const at = () => Math.round(performance.now());
    const ready = () => document.querySelector('.overview-grid');
    const mark = () => requestAnimationFrame(() => requestAnimationFrame(() => report('painted ' +
      JSON.stringify({ origin: Math.round(performance.timeOrigin), ...marks, painted: at() }))));
    const seen = () => {
      if (marks.shell === undefined && document.querySelector('.loading-screen, .overview-grid'))
        marks.shell = at();
      if (!ready()) return false;
      marks.overview = at();
      return true;
    };
    window.addEventListener('DOMContentLoaded', () => {
      marks.parsed = at();
      if (seen()) return mark();
      const o = new MutationObserver(() => { if (seen()) { o.disconnect(); mark(); } });
      o.observe(document.documentElement, { childList: true, subtree: true });
    });
  }
  window.addEventListener('DOMContentLoaded', () => {
    api.invoke('logs_dir_path', {}).then((p) => report('invoke ' + p), (e) => report('invoke-error ' + e));
  });
})();)JS";

}  // namespace

// Reads no arguments itself. The "--e2e-" flags are acted on by the page scripts, which find them
// in the first element of the "second-instance" event, so a new flag needs a change in the scripts
// and none here. A flag given to the first start does nothing in the hook, since its flag handlers
// run only on that event.
int main(int argc, char** argv) {
  // Only the test script is set; the other options keep their defaults, so the windows under test
  // differ from a plain start by this script alone.
  palimar::desktop::DesktopOptions options;
  // The std::string makes the + a concatenation, as two plain character pointers cannot be added.
  // Both parts become one script: each declares its own `api` and `report` inside a function, so
  // the names do not clash, and the hook's closing semicolon keeps the probes' opening parenthesis
  // from being read as a call. A syntax error in either part stops both, and an exception at the
  // hook's top level keeps the probes from being set up.
  options.test_script = std::string(kHook) + "\n" + palimar::desktop_test::kPageProbes;
  // The result becomes the exit code, so a caller sees how the desktop run ended.
  return palimar::desktop::run_desktop(argc, argv, options);
}
