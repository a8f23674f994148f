/*
 * Opens files, URIs and folders through GIO, and selects a file in the file manager over the
 * session bus. Callers hold one fixed forwarding object, which looks up the installed opener for
 * each call. The installed opener sits in a shared slot behind a mutex, so it can be replaced
 * while other threads are using the old one.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/opener.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

// Takes ownership of the error and frees it, so callers must not touch it afterwards. A null error
// gives the general text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "无法启动程序";
  if (error) g_error_free(error);
  return text;
}

std::string file_uri(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

class GioOpener final : public Opener {
 public:
  Status open_default(const fs::path& path) override { return open_uri(file_uri(path)); }

  Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return make_error(take_error(error));
    return {};
  }

  Status launch_desktop_app(const fs::path& desktop_file, const fs::path& folder,
                            const EnvironmentChange& env) override {
    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (!app) return make_error("无法读取应用入口：" + desktop_file.string());
    // The context starts from our environment; our secrets stay with us here too.
    GAppLaunchContext* context = g_app_launch_context_new();
    // Removals come before additions, so a name in both env.unset and env.set ends up set. The
    // string copy supplies the terminating null that a string_view does not promise.
    for (std::string_view name : kNeverInherited)
      g_app_launch_context_unsetenv(context, std::string(name).c_str());
    for (const auto& name : env.unset) g_app_launch_context_unsetenv(context, name.c_str());
    for (const auto& [name, value] : env.set)
      g_app_launch_context_setenv(context, name.c_str(), value.c_str());
    GFile* file = g_file_new_for_path(folder.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(app), files, context, &error);
    // This frees only the list nodes; the GFile reference is still ours and is released
    // separately.
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(context);
    g_object_unref(app);
    if (!ok) return make_error(take_error(error));
    return {};
  }

  Status show_item(const fs::path& file) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      const std::string uri = file_uri(file);
      // The "^as" format reads this array up to its null entry, so the terminator is required.
      const char* uris[] = {uri.c_str(), nullptr};
      // The call takes over the floating parameter variant, so only the reply needs releasing. It
      // blocks for at most 5000 ms; a time-out or error reply falls through to opening the folder.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
    // Set by either a failed connection or a failed call; both are dropped because the fallback's
    // own status is what the caller gets.
    if (error) g_error_free(error);
    // No file manager answers on the bus: open the folder itself.
    return open_default(file.has_parent_path() ? file.parent_path() : file);
  }
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
// Use the returned reference only while holding slot_mutex(); current_opener() copies the pointer
// out for use beyond the lock.
std::shared_ptr<Opener>& slot() {
  static std::shared_ptr<Opener> current = std::make_shared<GioOpener>();
  return current;
}

// The copy keeps the opener alive through the caller's whole call, while the lock is already
// released, so a slow launch does not block set_opener().
std::shared_ptr<Opener> current_opener() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

// What opener() hands out: each call goes to the opener installed at that moment, so a
// replaced opener goes as soon as no call uses it.
class InstalledOpener final : public Opener {
 public:
  Status open_default(const std::filesystem::path& path) override {
    return current_opener()->open_default(path);
  }
  Status open_uri(const std::string& uri) override { return current_opener()->open_uri(uri); }
  Status show_item(const std::filesystem::path& file) override {
    return current_opener()->show_item(file);
  }
  Status launch_desktop_app(const std::filesystem::path& desktop_file,
                            const std::filesystem::path& folder,
                            const EnvironmentChange& env) override {
    return current_opener()->launch_desktop_app(desktop_file, folder, env);
  }
};

}  // namespace

// The reference stays valid across set_opener(), since only the slot behind it changes.
Opener& opener() {
  static InstalledOpener installed;
  return installed;
}

void set_opener(std::shared_ptr<Opener> replacement) {
  // Declared before the lock so that it is destroyed after the unlock: the old opener's destructor
  // may then use opener() without deadlocking on the mutex.
  std::shared_ptr<Opener> replaced;
  std::lock_guard lock(slot_mutex());
  // A null replacement puts a fresh GIO opener back, so the slot is never left empty.
  replaced =
      std::exchange(slot(), replacement ? std::move(replacement) : std::make_shared<GioOpener>());
}

}  // namespace palimar::platform
