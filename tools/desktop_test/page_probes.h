#pragma once
// Probes of the main window's page for the desktop suite, asked for by a second start's
// arguments and answered through log_frontend_error (lines "E2E main <probe> <answer>"):
//   --e2e-rect SELECTOR     the element's box in page pixels and the view's size:
//                           {x, y, w, h, vw, vh}
//   --e2e-count SELECTOR    how many elements match
//   --e2e-text SELECTOR     the first match's text or value (400 characters at most)
//   --e2e-theme MODE        calls set_window_theme with MODE
//   --e2e-dialog            opens the native file dialog (answers its choice)
//   --e2e-select            puts a <select> on a white square and answers its box
//   --e2e-image PATH        loads PATH from the attachment protocol; answers its size
// Test-only; never part of the installed program.

namespace palimar::desktop_test {

inline constexpr const char* kPageProbes = R"JS((() => {
  const api = window.__PALIMAR__;
  if (api.label !== 'main') return;
  const report = (msg) => api.invoke('log_frontend_error', { message: 'E2E main ' + msg });
  // In page pixels, with the view's size, from which a test finds the view in its window.
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return JSON.stringify({ x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), vw: window.innerWidth, vh: window.innerHeight });
  };
  const probes = {
    '--e2e-rect': (sel) => {
      const el = document.querySelector(sel);
      report('rect ' + sel + ' ' + (el ? box(el) : 'none'));
    },
    '--e2e-text': (sel) => {
      const el = document.querySelector(sel);
      report('text ' + sel + ' ' + (el ? ('value' in el ? el.value : el.textContent).replace(/\s+/g, ' ').slice(0, 400) : 'none'));
    },
    '--e2e-count': (sel) => report('count ' + sel + ' ' + document.querySelectorAll(sel).length),
    '--e2e-theme': (mode) => api.invoke('set_window_theme', { theme: mode })
      .then(() => report('theme ' + mode), (e) => report('theme-error ' + e)),
    '--e2e-dialog': () => api.openDialog({ title: 'e2e-dialog' })
      .then((p) => report('dialog ' + JSON.stringify(p)), (e) => report('dialog-error ' + e)),
    '--e2e-select': () => {
      let s = document.getElementById('e2e-select');
      if (!s) {
        // On white, so that whatever list opens over it shows its own colour.
        const ground = document.createElement('div');
        ground.style.cssText = 'position:fixed;left:40px;top:40px;width:320px;height:320px;background:#fff;z-index:99998';
        document.body.append(ground);
        s = document.createElement('select');
        s.id = 'e2e-select';
        s.style.cssText = 'position:fixed;left:60px;top:60px;width:220px;height:32px;z-index:99999';
        for (const t of ['第一项', '第二项', '第三项', '第四项']) s.append(new Option(t, t));
        s.addEventListener('change', () => report('select-changed ' + s.value));
        document.body.append(s);
      }
      report('select ' + box(s));
    },
    '--e2e-image': (path) => {
      const img = new Image();
      img.onload = () => report('image ' + img.naturalWidth + 'x' + img.naturalHeight);
      img.onerror = () => report('image error');
      img.src = api.convertFileSrc(path);
    },
  };
  api.listen('second-instance', (p) => {
    const args = (p && p[0]) || [];
    for (const [flag, run] of Object.entries(probes)) {
      const i = args.indexOf(flag);
      if (i >= 0) run(args[i + 1]);
    }
  });
})();)JS";

}  // namespace palimar::desktop_test
