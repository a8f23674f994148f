#include "app/bridge_script.h"

#include "common/json.h"
#include "common/text.h"

namespace palimar::app {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  if (window.__PALIMAR__) return;
  const transport = __TRANSPORT__;
  // Over HTTP the page learns its label from the view it shows and its token from its URL.
  const label = __LABEL__ || (window.location.hash.includes('widget') ? 'widget' : 'main');
  const token = __TOKEN__ || new URLSearchParams(window.location.search).get('token') || '';
  const listeners = new Map();
  let nextId = 1;
  let source = null;
  const sourceNames = new Set();

  const unwrap = (envelope) => {
    if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw (envelope && typeof envelope.err === 'string') ? envelope.err : '未知错误';
  };
  let send;
  if (transport === 'webkit') {
    send = (command, args) => window.webkit.messageHandlers.palimar
      .postMessage(JSON.stringify({ command, args }))
      .then((text) => JSON.parse(text));
  } else {
    send = (command, args) => fetch('/__bridge/invoke/' + encodeURIComponent(command) +
        '?label=' + encodeURIComponent(label), {
      method: 'POST',
      headers: { 'X-Palimar-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    }).then((r) => {
      if (r.status === 403) throw '调用被拒绝';
      return r.json();
    });
  }
  const invoke = (command, args) => {
    const body = (args === undefined || args === null) ? {} : args;
    return send(command, body).then(unwrap);
  };

  const deliver = (event, payload) => {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  };
  const subscribeHttp = (event) => {
    if (transport !== 'http' || sourceNames.has(event)) return;
    if (!source) source = new EventSource('/__bridge/events?token=' + encodeURIComponent(token));
    sourceNames.add(event);
    source.addEventListener(event, (e) => {
      let payload = null;
      try { payload = JSON.parse(e.data); } catch (_) { payload = e.data; }
      deliver(event, payload);
    });
  };
  const listen = (event, handler) => {
    const id = nextId++;
    listeners.set(id, { event, handler });
    subscribeHttp(event);
    return Promise.resolve(() => { listeners.delete(id); });
  };

  Object.defineProperty(window, '__PALIMAR_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__PALIMAR__', {
    value: Object.freeze({
      label,
      transport,
      invoke,
      listen,
      emit: (event, payload) => {
        const body = payload === undefined ? null : payload;
        if (transport === 'webkit') return invoke('plugin:event|emit', { event, payload: body });
        return fetch('/__bridge/emit/' + encodeURIComponent(event) + '?label=' + encodeURIComponent(label), {
          method: 'POST',
          headers: { 'X-Palimar-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        }).then((r) => { if (!r.ok) throw '事件发送失败'; return null; });
      },
      onDragDrop: (handler) => listen('palimar://drag-drop', handler),
      // The window forwards files dropped from other programs as that event; the page's own
      // drop events then must not import them a second time.
      nativeFileDrops: transport === 'webkit',
      openDialog: (options) => invoke('plugin:dialog|open', { options: options || {} }),
      convertFileSrc: (path) => transport === 'webkit'
        ? 'palimar-asset://localhost' + encodeURI(path)
        : '/__asset?token=' + encodeURIComponent(token) + '&path=' + encodeURIComponent(path),
      openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    }),
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label, BridgeTransport transport,
                          std::string_view token) {
  std::string s(kScript);
  s = common::replace_all(s, "__LABEL__", common::quote_json(label));
  s = common::replace_all(s, "__TRANSPORT__",
                          transport == BridgeTransport::kWebKit ? "'webkit'" : "'http'");
  s = common::replace_all(s, "__TOKEN__", common::quote_json(token));
  return s;
}

std::string bridge_event_script(std::string_view event, std::string_view payload_json) {
  // The payload is JSON text, which is also a JavaScript expression.
  return "window.__PALIMAR_DELIVER__ && window.__PALIMAR_DELIVER__(" + common::quote_json(event) +
         ", " + std::string(payload_json) + ");";
}

bool is_openable_url(std::string_view url) {
  const std::string lower = common::to_lower(url.substr(0, std::min<size_t>(url.size(), 16)));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

}  // namespace palimar::app
