// The shell's services around the views: the two URI schemes, the file chooser and
// notifications.
#include <libnotify/notify.h>
#include <libsoup/soup.h>

#include "app/bridge_script.h"
#include "common/json.h"
#include "desktop/gtk_shell_impl.h"

namespace palimar::desktop {
namespace {

void finish(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
  // returned and the string is gone. From here each object holds a reference on the one before it,
  // which is why the local references are dropped at once.
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Answers from memory through the assets callback, which run_desktop sets to serve_asset; the
// headers it returns, such as the content security policy, are passed on. A missing path is asked
// for as "/".
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedFile file = impl->options.assets(path ? path : "/");
  finish(request, std::move(file.body), file.content_type, file.headers);
}

// Carries the reply from open_file_dialog to the response handler, which deletes it.
struct DialogRequest {
  Reply reply;
  bool multiple = false;
};

// Turns the user's choice into the reply's envelope. One chosen file /a gives {"ok":"/a"}, or
// {"ok":["/a"]} when multiple was asked for. Cancelling or closing the dialog leaves the value
// null, so the page still gets an answer.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<DialogRequest*>(data);
  Json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      // The JSON string is a copy, so the name can be freed right after; g_slist_free releases
      // only the list's nodes.
      list.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    if (req->multiple) {
      value = list;
    } else if (!list.empty()) {
      value = list[0];
    }
  }
  Json envelope = Json::object();
  envelope["ok"] = value;
  req->reply(common::dump_json(envelope));
  delete req;
  // Drops the reference that gtk_file_chooser_native_new gave to open_file_dialog, which keeps the
  // dialog alive while it is shown.
  g_object_unref(dialog);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  if (!notify_is_initted()) notify_init("Palimar");
  NotifyNotification* n =
      notify_notification_new(webkit_notification_get_title(notification),
                              webkit_notification_get_body(notification), kIconName);
  notify_notification_show(n, nullptr);
  g_object_unref(n);
  // TRUE tells WebKit that the notification has been handled, so it does not show one of its own.
  return TRUE;
}

}  // namespace

// Both handlers get &impl as a plain pointer with no destroy callback, so impl has to live as long
// as the context can still deliver requests.
void register_schemes(GtkShell::Impl& impl) {
  webkit_web_context_register_uri_scheme(impl.context, "palimar", on_app_scheme, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.context, "palimar-asset", on_asset_scheme, &impl,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(impl.context);
  // A secure scheme is not treated as mixed content by WebKit. Both schemes are registered this
  // way, but only "palimar" is also enabled for CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "palimar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "palimar");
  webkit_security_manager_register_uri_scheme_as_secure(sm, "palimar-asset");
}

// Returns while the dialog is still open; the reply is called later from on_dialog_response.
// Options that do not parse to an object count as empty, which gives a chooser for one existing
// file with the default title.
void open_file_dialog(GtkShell::Impl&, ViewEntry& entry, const std::string& options_json,
                      Reply reply) {
  auto parsed = common::parse_json(options_json);
  const Json o = (parsed && parsed->is_object()) ? *parsed : Json::object();
  const bool directory = o.value("directory", false);
  const bool multiple = o.value("multiple", false);
  const std::string title =
      o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "选择文件";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(entry.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (o.contains("filters") && o["filters"].is_array()) {
    for (const auto& f : o["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (!ext.is_string()) continue;
          // "*" is every file; "*.*" would leave out the ones without a dot (Makefile).
          const std::string e = ext.get<std::string>();
          // An extension comes without its dot: "png" becomes the pattern "*.png".
          gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  // Allocated on the heap because it has to outlive this call.
  auto* req = new DialogRequest{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), req);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void connect_notifications(GtkShell::Impl&, ViewEntry& entry) {
  g_signal_connect(entry.view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace palimar::desktop
