#include "desktop/gtk_shell.h"

#include <jsc/jsc.h>
#include <keybinder.h>

#include "app/bridge_script.h"
#include "common/json.h"
#include "desktop/cpu_painting.h"
#include "desktop/gtk_shell_impl.h"
#include "desktop/web_process_start.h"
#include "desktop/window_theme.h"
#include "platform/executable_path.h"
#include "platform/opener.h"

namespace palimar::desktop {
namespace {

struct PageDef {
  const char* label;
  const char* page;
};
constexpr PageDef kMainPage{"main", "palimar://app/index.html"};
constexpr PageDef kWidgetPage{"widget", "palimar://app/index.html#widget"};

constexpr const char* kOrigin = "palimar://app/";
constexpr const char* kHandlerName = "palimar";

std::string envelope_err(std::string_view text) {
  OrderedJson j = OrderedJson::object();
  j["err"] = std::string(text);
  return common::dump_json(j);
}

std::string envelope_ok(const Json& value) {
  Json j = Json::object();
  j["ok"] = value;
  return common::dump_json(j);
}

struct MessageContext {
  GtkShell::Impl* impl;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  ViewEntry* entry = nullptr;
  if (auto it = ctx->impl->views.find(ctx->label); it != ctx->impl->views.end())
    entry = &it->second;
  webkit_script_message_reply_ref(reply);
  // The answer must be a value of the page's own script context, which we keep alive
  // until then. The reply belongs to the main thread; answers from workers are posted back.
  JSCContext* page_context = jsc_value_get_context(message);
  g_object_ref(page_context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply send = [reply, page_context, answered](std::string envelope) {
    if (answered->exchange(true)) return;
    run_on_main([reply, page_context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(page_context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(page_context);
      webkit_script_message_reply_unref(reply);
    });
  };
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto parsed = common::parse_json(text ? text : "");
  g_free(text);
  if (!entry || !parsed || !parsed->is_object() || !(*parsed)["command"].is_string()) {
    send(envelope_err("无效的调用"));
    return TRUE;
  }
  const std::string command = (*parsed)["command"];
  const Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
  ctx->impl->handle_page_message(*entry, command, common::dump_json(args), std::move(send));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(kOrigin, 0) == 0)
    return FALSE;
  // Leaving the app's origin never happens in a window; allowed links go to the desktop.
  webkit_policy_decision_ignore(decision);
  if (ctx->label == "main" && app::is_openable_url(uri)) (void)platform::opener().open_uri(uri);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && ctx->label == "main") {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean on_main_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // Closing the workbench hides it; the tray and the widget keep the program running.
  gtk_widget_hide(widget);
  return TRUE;
}

void on_hotkey(const char*, void* data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->on_shortcut) impl->on_shortcut();
}

}  // namespace

ViewEntry* GtkShell::Impl::entry_for_view(WebKitWebView* view) {
  for (auto& [label, entry] : views) {
    if (entry.view == view) return &entry;
  }
  return nullptr;
}

void GtkShell::Impl::evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::handle_page_message(ViewEntry& entry, const std::string& command,
                                         const std::string& args_json, Reply reply) {
  if (command.rfind("plugin:", 0) != 0) {
    options.invoke(entry.label, command, args_json, std::move(reply));
    return;
  }
  auto args = common::parse_json(args_json);
  const Json a = (args && args->is_object()) ? *args : Json::object();
  if (command == app::kPluginEmit) {
    if (!a.contains("event") || !a["event"].is_string()) return reply(envelope_err("事件名无效"));
    owner->emit(a["event"].get<std::string>(), common::dump_json(a.value("payload", Json())));
    return reply(envelope_ok(nullptr));
  }
  if (command == app::kPluginOpenUrl) {
    const std::string url = a.value("url", std::string());
    if (entry.label != "main" || !app::is_openable_url(url))
      return reply(envelope_err("不允许打开该地址"));
    if (auto s = platform::opener().open_uri(url); !s) return reply(envelope_err(s.error()));
    return reply(envelope_ok(nullptr));
  }
  if (command == app::kPluginWindowDrawn) {
    if (entry.label == "main") {
      main_page_drawn = true;
      load_widget_page();
    }
    return reply(envelope_ok(nullptr));
  }
  if (command == app::kPluginDialogOpen) {
    open_file_dialog(*this, entry, common::dump_json(a.value("options", Json::object())),
                     std::move(reply));
    return;
  }
  reply(envelope_err("Command " + command + " not found"));
}

void GtkShell::Impl::load_widget_page() {
  if (!widget_page_waiting) return;
  widget_page_waiting = false;
  if (widget_page_timer) g_source_remove(widget_page_timer);
  widget_page_timer = 0;
  if (auto it = views.find(kWidgetPage.label); it != views.end() && it->second.view)
    webkit_web_view_load_uri(it->second.view, kWidgetPage.page);
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

GtkShell::~GtkShell() {
  if (impl_->widget_page_timer) g_source_remove(impl_->widget_page_timer);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options, int* argc, char*** argv) {
  // Placement and keep-above need X11; Wayland ignores both.
  g_setenv("GDK_BACKEND", "x11", FALSE);
  const CpuPainting painting;
  if (!painting.start_toolkit([&] { return gtk_init_check(argc, argv) != FALSE; }))
    return make_error("无法打开显示器");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Painted on the CPU the pages look the same, while compositing them on the GPU made the
  // web process load a GL driver (without a GPU, a software one) and keep layer buffers
  // that were more than half of its memory. A user's own compositing setting wins.
  painting.make_context([&] { impl->context = webkit_web_context_new(); });
  // The pages are the program's own, served from memory, and never navigated back and
  // forth: a browser's caches of pages and resources only hold memory here.
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  register_schemes(*shell->impl_);
  return shell;
}

namespace {

void make_view(GtkShell::Impl& impl, ViewEntry& entry, const char* label,
               WebKitWebView* related) {
  entry.label = label;
  auto* ctx = new MessageContext{&impl, label};

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::palimar",
                   G_CALLBACK(on_script_message), ctx);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                         nullptr);
  std::string script = app::bridge_script(label, app::BridgeTransport::kWebKit);
  if (!impl.options.test_script.empty()) script += "\n" + impl.options.test_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);

  // One context for both views, so the page's local storage is shared. The widget's
  // view is related to main's: both pages live in one web process, which costs the
  // program a whole web process less. A related view takes its context from main's.
  entry.view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", ucm, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                             "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(entry.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), ctx);
  g_signal_connect(entry.view, "permission-request", G_CALLBACK(on_permission_request), ctx);
}

// Both pages share one web process, whose one thread runs their scripts, styles and
// layouts: the widget's page is loaded once the main window has drawn its first frame, so
// the window the user opened the program for is not kept waiting for the island. A main
// page that never says so (it failed, or this machine is very slow) holds the widget back
// no longer than the bound.
constexpr guint kWidgetPageBoundMs = 5000;

void wait_for_main_page(GtkShell::Impl& impl) {
  impl.widget_page_waiting = true;
  if (impl.main_page_drawn) return impl.load_widget_page();
  impl.widget_page_timer = g_timeout_add(kWidgetPageBoundMs, +[](gpointer data) -> gboolean {
    auto* shell = static_cast<GtkShell::Impl*>(data);
    shell->widget_page_timer = 0;
    shell->load_widget_page();
    return G_SOURCE_REMOVE;
  }, &impl);
}

}  // namespace

void GtkShell::load_main_page() {
  ViewEntry& entry = impl_->views[kMainPage.label];
  // Making the first view starts WebKit's network process and loading its page starts the
  // web process; everything else of the windows is built while those start.
  start_web_processes([&] {
    make_view(*impl_, entry, kMainPage.label, nullptr);
    webkit_web_view_load_uri(entry.view, kMainPage.page);
  });
}

void GtkShell::create_windows() {
  // Installed under a prefix the desktop's data folders do not list, the icon is still
  // found beside the program. Looking the theme up takes a while, so it is done once the
  // page is loading, before any window exists.
  if (auto dir = platform::executable_dir())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(),
                                      (*dir / ".." / "share" / "icons").c_str());
  gtk_window_set_default_icon_name(kIconName);

  if (!impl_->views.contains(kMainPage.label)) load_main_page();
  const std::pair<PageDef, std::string> defs[] = {{kMainPage, impl_->options.main_title},
                                                  {kWidgetPage, impl_->options.widget_title}};
  for (const auto& [d, title] : defs) {
    const bool is_main = std::string_view(d.label) == kMainPage.label;
    ViewEntry& entry = impl_->views[d.label];
    if (!is_main) make_view(*impl_, entry, d.label, impl_->views[kMainPage.label].view);

    entry.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(entry.window), title.c_str());
    if (is_main) {
      gtk_window_set_default_size(GTK_WINDOW(entry.window), 1180, 680);
      GdkGeometry hints{};
      hints.min_width = 980;
      hints.min_height = 520;
      gtk_window_set_geometry_hints(GTK_WINDOW(entry.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
      gtk_window_set_position(GTK_WINDOW(entry.window), GTK_WIN_POS_CENTER);
      g_signal_connect(entry.window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
      install_title_bar(entry.window);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(entry.window), 200, 10);
      gtk_window_set_resizable(GTK_WINDOW(entry.window), FALSE);
      gtk_window_set_decorated(GTK_WINDOW(entry.window), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(entry.window), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(entry.window), TRUE);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(entry.window), TRUE);
      gtk_window_set_type_hint(GTK_WINDOW(entry.window), GDK_WINDOW_TYPE_HINT_UTILITY);
      GdkScreen* screen = gtk_widget_get_screen(entry.window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(entry.window, rgba);
      gtk_widget_set_app_paintable(entry.window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(entry.view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
    entry.adapter = make_window_adapter(entry.window);
    connect_drops(*impl_, entry);
    connect_option_menus(entry);
    if (is_main) connect_notifications(*impl_, entry);
    if (!is_main) wait_for_main_page(*impl_);
    if (is_main) {
      gtk_widget_show_all(entry.window);
    } else {
      gtk_widget_realize(entry.window);
      gtk_widget_show(GTK_WIDGET(entry.view));
    }
  }
}

Status GtkShell::register_shortcut(std::function<void()> on_pressed) {
  impl_->on_shortcut = std::move(on_pressed);
  keybinder_init();
  if (!keybinder_bind("<Ctrl><Alt>L", on_hotkey, impl_.get()))
    return make_error("快捷键 Ctrl+Alt+L 已被占用");
  return {};
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string script = app::bridge_event_script(event, payload_json);
  run_on_main([impl = impl_.get(), script = std::move(script)] {
    for (auto& [label, entry] : impl->views) impl->evaluate(entry.view, script);
  });
}

app::Window* GtkShell::window(std::string_view label) {
  auto it = impl_->views.find(label);
  return it == impl_->views.end() ? nullptr : it->second.adapter.get();
}

void GtkShell::post(std::function<void()> fn) { run_on_main(std::move(fn)); }

void GtkShell::quit(int exit_code) {
  impl_->exit_code = exit_code;
  run_on_main([impl = impl_.get()] {
    // Gone from the screen now, not when the work still in flight has ended.
    for (auto& [label, entry] : impl->views) gtk_widget_hide(entry.window);
    gdk_display_flush(gdk_display_get_default());
    g_main_loop_quit(impl->loop);
  });
}

int GtkShell::run() {
  g_main_loop_run(impl_->loop);
  return impl_->exit_code.load();
}

}  // namespace palimar::desktop
