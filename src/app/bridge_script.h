#pragma once
// The script placed into every page before its own: `window.__PALIMAR__`, the page's
// only way to the native side. The desktop shell carries calls over WebKit's script
// message channel; the test host carries the same calls over loopback HTTP.
//
// Page-side interface:
//   label                       "main" or "widget"
//   invoke(command, args)       resolves with the answer, rejects with the error text
//   listen(event, handler)      handler(payload); resolves with an unlisten function
//   emit(event, payload)        to every window
//   onDragDrop(handler)         handler({type: "enter"|"over"|"drop"|"leave", paths,
//   position:{x,y}})
//   nativeFileDrops             true where files dropped from other programs arrive only
//                               through onDragDrop (the desktop shell)
//   openDialog(options)         {multiple, directory, title, filters}; a path, paths or null
//   convertFileSrc(path)        address of a local file under the attachment protocol
//   openUrl(url)                the desktop's default handler (http, https, mailto, tel)
// The built-ins travel as commands named "plugin:…", which the shell or host answers
// itself; the dispatcher never sees them. One has no member here: the main page invokes
// "plugin:window|drawn" once its first frame with content is on screen.

#include <string>
#include <string_view>

namespace palimar::app {

enum class BridgeTransport { kWebKit, kHttp };

inline constexpr std::string_view kPluginEmit = "plugin:event|emit";
inline constexpr std::string_view kPluginDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kPluginOpenUrl = "plugin:opener|open_url";
// The main page says so once its first frame with content is on screen.
inline constexpr std::string_view kPluginWindowDrawn = "plugin:window|drawn";
// Name of the native event that carries file drops to the page.
inline constexpr std::string_view kDragDropEvent = "palimar://drag-drop";

// `token` is used by the HTTP transport only.
std::string bridge_script(std::string_view label, BridgeTransport transport,
                          std::string_view token = {});

// Script that delivers one native event to the page's listeners.
std::string bridge_event_script(std::string_view event, std::string_view payload_json);

// Whether the opener may take this address: http, https, mailto and tel only.
bool is_openable_url(std::string_view url);

}  // namespace palimar::app
