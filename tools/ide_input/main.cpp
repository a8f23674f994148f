// palimar-ide-input: types a task into the chat box of an IDE that is already open, through
// the desktop's accessibility bus (AT-SPI). It finds the IDE's window by process, raises
// it, picks the editable text element that looks most like a chat input, puts the text in
// it, presses Enter and reads the box back.
//
// It answers on standard output, one line each: "STAGE=<stage>" as it gets further and one
// "RESULT=<result>" at the end; the exit code mirrors the result. Only the result lines
// mean anything to the caller; everything else goes to standard error.
//
//   UIA_CONFIRMED 0  sent, and the box was empty afterwards
//   UIA_SENT      0  Enter sent, but the box could not be read or still holds text
//   UIA_FILLED    0  text put in and not sent (--no-send)
//   NO_WINDOW     1  no window of the process
//   NO_TEXT       2  the text file is missing or blank
//   NO_EDIT       3  no usable chat input within the time-out
//   PASTE_FAIL    4  the text could not be put in
//   PASTE_EMPTY   5  the box did not change after the paste
//   SEND_FAIL     6  Enter could not be sent
//   FOCUS_LOST    7  the box lost the keyboard focus before the paste or before Enter,
//                    so keystrokes would have gone to whatever took it
//
// Keystrokes land wherever the focus is, which is why the focus is checked right before
// each of them: a task pasted into a terminal the user just clicked, followed by Enter,
// would run as commands there.

#include <atspi/atspi.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ascii_case.h"
#include "common/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 64;
// Past this the text is not a chat message any more.
constexpr size_t kMaxTextBytes = size_t{8} << 20;
// A runaway accessibility tree (a huge list that does not mark itself as managing its
// descendants) must not keep us walking until the time-out and beyond.
constexpr int kMaxNodes = 20000;
constexpr int kMaxDepth = 64;
constexpr int kMinWidth = 120;

struct Options {
  std::string proc_name;
  std::vector<long> pids;
  std::string text_file;
  std::string title_hint;
  int timeout_ms = 6000;
  bool no_send = false;
  bool clipboard_only = false;
};

void emit(const char* key, const char* value) {
  std::printf("%s=%s\n", key, value);
  std::fflush(stdout);
}

int finish(const char* result, int code) {
  emit("RESULT", result);
  return code;
}

void stage(const char* name) { emit("STAGE", name); }

void log_error(const char* what, GError* error) {
  if (error) {
    std::fprintf(stderr, "palimar-ide-input: %s: %s\n", what, error->message);
    g_error_free(error);
  }
}

// Waits while serving the main loop: our clipboard offer and the bus's events are answered
// from it.
void pump(std::chrono::milliseconds ms) {
  const auto until = Clock::now() + ms;
  while (Clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

bool has_state(AtspiAccessible* acc, AtspiStateType state) {
  // States are cached per object; the focus check must see the toolkit's present answer.
  atspi_accessible_clear_cache(acc);
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
  return set && atspi_state_set_contains(set.get(), state);
}

std::string name_of(AtspiAccessible* acc) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(acc, &error);
  if (error) g_error_free(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

AtspiRole role_of(AtspiAccessible* acc) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(acc, &error);
  if (error) {
    g_error_free(error);
    return ATSPI_ROLE_INVALID;
  }
  return role;
}

std::string read_proc_link_name(long pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

std::string read_proc_comm(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

long parent_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PPid:", 0) == 0) return std::strtol(line.c_str() + 5, nullptr, 10);
  }
  return 0;
}

// A process we were asked for, or one started under it: an IDE is often reached through a
// launcher whose child owns the windows.
bool pid_wanted(long pid, const std::set<long>& wanted) {
  for (int hops = 0; pid > 1 && hops < 64; ++hops) {
    if (wanted.count(pid)) return true;
    pid = parent_of(pid);
  }
  return false;
}

bool name_wanted(AtspiAccessible* app, long pid, const std::string& proc_name) {
  if (proc_name.empty()) return false;
  for (const std::string& candidate :
       {name_of(app), read_proc_comm(pid), read_proc_link_name(pid)}) {
    if (!candidate.empty() && palimar::common::equals_ascii_ci(candidate, proc_name)) return true;
  }
  return false;
}

struct Window {
  Ref<AtspiAccessible> acc;
  std::string title;
};

// The top-level windows of the wanted processes, main windows (frames) first.
std::vector<Window> find_windows(const Options& opt) {
  std::vector<Window> frames;
  std::vector<Window> others;
  const std::set<long> wanted(opt.pids.begin(), opt.pids.end());
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return frames;
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  log_error("desktop", error);
  for (gint i = 0; i < apps; ++i) {
    error = nullptr;
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    log_error("application", error);
    if (!app) continue;
    error = nullptr;
    const long pid = atspi_accessible_get_process_id(app.get(), &error);
    if (error) {
      g_error_free(error);
      continue;
    }
    if (pid == static_cast<long>(getpid())) continue;
    if (!pid_wanted(pid, wanted) && !name_wanted(app.get(), pid, opt.proc_name)) continue;
    error = nullptr;
    const gint count = atspi_accessible_get_child_count(app.get(), &error);
    log_error("windows", error);
    for (gint w = 0; w < count; ++w) {
      error = nullptr;
      Ref<AtspiAccessible> win(atspi_accessible_get_child_at_index(app.get(), w, &error));
      log_error("window", error);
      if (!win) continue;
      const AtspiRole role = role_of(win.get());
      Window item{std::move(win), {}};
      item.title = name_of(item.acc.get());
      if (role == ATSPI_ROLE_FRAME) {
        frames.push_back(std::move(item));
      } else if (role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) {
        others.push_back(std::move(item));
      }
    }
  }
  for (auto& w : others) frames.push_back(std::move(w));
  return frames;
}

size_t pick_window(const std::vector<Window>& windows, const std::string& hint) {
  const std::string_view trimmed = palimar::common::trim(hint);
  if (trimmed.empty()) return 0;
  const std::string needle = palimar::common::to_lower(trimmed);
  for (size_t i = 0; i < windows.size(); ++i) {
    if (palimar::common::to_lower(windows[i].title).find(needle) != std::string::npos) return i;
  }
  return 0;
}

bool grab_focus(AtspiAccessible* acc) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(acc));
  if (!component) return false;
  GError* error = nullptr;
  const gboolean ok = atspi_component_grab_focus(component.get(), &error);
  log_error("grab focus", error);
  return ok;
}

struct Candidate {
  Ref<AtspiAccessible> acc;
  double score = 0;
};

bool editable_entry(AtspiAccessible* acc, AtspiRole role) {
  // Entries and plain text views only: a document is most often the code editor.
  if (role != ATSPI_ROLE_ENTRY && role != ATSPI_ROLE_TEXT) return false;
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
  if (!set) return false;
  return atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE) &&
         atspi_state_set_contains(set.get(), ATSPI_STATE_ENABLED) &&
         atspi_state_set_contains(set.get(), ATSPI_STATE_SENSITIVE) &&
         atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING);
}

void collect(AtspiAccessible* acc, int depth, int& budget, const RE2& chat_name,
             std::optional<Candidate>& best) {
  if (depth > kMaxDepth || --budget < 0) return;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(acc, &error);
  if (error) {
    g_error_free(error);
    return;
  }
  for (gint i = 0; i < count && budget >= 0; ++i) {
    error = nullptr;
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(acc, i, &error));
    if (error) g_error_free(error);
    if (!child) continue;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
    if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) continue;
    const AtspiRole role = role_of(child.get());
    if (editable_entry(child.get(), role)) {
      Ref<AtspiComponent> component(atspi_accessible_get_component_iface(child.get()));
      AtspiRect* rect = nullptr;
      if (component) {
        error = nullptr;
        rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
        if (error) g_error_free(error);
      }
      if (rect && rect->width >= kMinWidth && rect->x >= 0 && rect->y >= 0) {
        double score = rect->y / 10.0 + rect->width / 100.0;
        if (RE2::PartialMatch(name_of(child.get()), chat_name)) score += 10000;
        if (!best || score > best->score)
          best = Candidate{Ref<AtspiAccessible>(g_object_ref(child.get())), score};
      }
      if (rect) g_free(rect);
    }
    // A container that manages its descendants (a long list or table) would make us
    // walk every row; chat boxes do not live inside one.
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
      collect(child.get(), depth + 1, budget, chat_name, best);
    }
  }
}

std::optional<std::string> read_text(AtspiAccessible* acc) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(acc));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const gint count = atspi_text_get_character_count(text.get(), &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  error = nullptr;
  gchar* raw = atspi_text_get_text(text.get(), 0, count, &error);
  if (error) {
    g_error_free(error);
    g_free(raw);
    return std::nullopt;
  }
  std::string out = raw ? raw : "";
  g_free(raw);
  return out;
}

bool insert_text(AtspiAccessible* acc, const std::string& value) {
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc));
  if (!editable) return false;
  gint caret = -1;
  if (Ref<AtspiText> text{atspi_accessible_get_text_iface(acc)}) {
    GError* error = nullptr;
    caret = atspi_text_get_caret_offset(text.get(), &error);
    if (error) {
      g_error_free(error);
      caret = -1;
    }
  }
  if (caret < 0) caret = 0;
  GError* error = nullptr;
  const gboolean ok = atspi_editable_text_insert_text(editable.get(), caret, value.c_str(),
                                                      static_cast<gint>(value.size()), &error);
  log_error("insert text", error);
  return ok;
}

bool key_sym(guint keyval) {
  GError* error = nullptr;
  const gboolean ok = atspi_generate_keyboard_event(keyval, nullptr, ATSPI_KEY_SYM, &error);
  log_error("key", error);
  return ok;
}

std::optional<guint> keycode_of(guint keyval) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) ||
      n == 0) {
    g_free(keys);
    return std::nullopt;
  }
  const guint code = keys[0].keycode;
  g_free(keys);
  return code;
}

bool send_ctrl_v() {
  const auto control = keycode_of(GDK_KEY_Control_L);
  GError* error = nullptr;
  if (control) {
    if (!atspi_generate_keyboard_event(*control, nullptr, ATSPI_KEY_PRESS, &error)) {
      log_error("control down", error);
      return false;
    }
    const bool ok = key_sym(GDK_KEY_v);
    error = nullptr;
    const bool up = atspi_generate_keyboard_event(*control, nullptr, ATSPI_KEY_RELEASE, &error);
    log_error("control up", error);
    return ok && up;
  }
  if (!atspi_generate_keyboard_event(GDK_CONTROL_MASK, nullptr, ATSPI_KEY_LOCKMODIFIERS, &error)) {
    log_error("control lock", error);
    return false;
  }
  const bool ok = key_sym(GDK_KEY_v);
  error = nullptr;
  const bool up =
      atspi_generate_keyboard_event(GDK_CONTROL_MASK, nullptr, ATSPI_KEY_UNLOCKMODIFIERS, &error);
  log_error("control unlock", error);
  return ok && up;
}

// D-Bus carries only valid UTF-8 without NUL; anything else would end the connection.
std::string bus_safe(std::string_view bytes) {
  std::string text = palimar::common::lossy_utf8(bytes);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::optional<std::string> load_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxTextBytes) return std::nullopt;
  }
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  return bus_safe(data);
}

void usage() {
  std::fprintf(
      stderr,
      "usage: palimar-ide-input --text-file FILE (--proc-name NAME | --pid PID)...\n"
      "       [--title-hint TEXT] [--timeout-ms N] [--no-send] [--paste auto|clipboard]\n");
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--no-send") {
      opt.no_send = true;
      continue;
    }
    const char* v = value();
    if (!v) return std::nullopt;
    if (arg == "--proc-name") {
      opt.proc_name = v;
    } else if (arg == "--pid") {
      char* end = nullptr;
      errno = 0;
      const long pid = std::strtol(v, &end, 10);
      if (errno || end == v || *end || pid <= 1) return std::nullopt;
      opt.pids.push_back(pid);
    } else if (arg == "--text-file") {
      opt.text_file = v;
    } else if (arg == "--title-hint") {
      opt.title_hint = v;
    } else if (arg == "--timeout-ms") {
      char* end = nullptr;
      errno = 0;
      const long ms = std::strtol(v, &end, 10);
      if (errno || end == v || *end || ms < 0 || ms > 600000) return std::nullopt;
      opt.timeout_ms = static_cast<int>(ms);
    } else if (arg == "--paste") {
      const std::string_view mode = v;
      if (mode == "clipboard") {
        opt.clipboard_only = true;
      } else if (mode != "auto") {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (opt.text_file.empty() || (opt.proc_name.empty() && opt.pids.empty())) return std::nullopt;
  return opt;
}

// Leaves the text on the clipboard after we exit when a clipboard manager takes it over.
void keep_clipboard(GtkClipboard* clipboard) {
  if (!clipboard) return;
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

int run(const Options& opt) {
  const std::optional<std::string> text = load_text(opt.text_file);
  if (!text || palimar::common::is_blank(*text)) return finish("NO_TEXT", 2);

  // Our own toolkit must not show up on the bus as one more application.
  setenv("NO_AT_BRIDGE", "1", 1);
  const bool have_gtk = gtk_init_check(nullptr, nullptr);
  // 1 means it was set up already; anything above is a bus we cannot reach.
  if (atspi_init() > 1) return finish("NO_WINDOW", 1);
  atspi_set_timeout(2000, 15000);

  std::vector<Window> windows = find_windows(opt);
  if (windows.empty()) return finish("NO_WINDOW", 1);
  Window& window = windows[pick_window(windows, opt.title_hint)];

  grab_focus(window.acc.get());
  pump(700ms);
  stage("WINDOW");

  const RE2 chat_name("(?i)chat|ask|message|task|聊天|任务|提问|输入");
  std::optional<Candidate> best;
  const auto deadline = Clock::now() + std::chrono::milliseconds(opt.timeout_ms);
  for (;;) {
    int budget = kMaxNodes;
    atspi_accessible_clear_cache(window.acc.get());
    collect(window.acc.get(), 0, budget, chat_name, best);
    if (best || Clock::now() >= deadline) break;
    // The first walk is what switches the tree on in some toolkits; give it a moment.
    pump(500ms);
  }
  if (!best) return finish("NO_EDIT", 3);
  AtspiAccessible* box = best->acc.get();
  stage("LOCATED");

  grab_focus(box);
  pump(300ms);
  const std::optional<std::string> before = read_text(box);

  GtkClipboard* clipboard = nullptr;
  bool inserted = false;
  if (!opt.clipboard_only) {
    // Where the element takes text directly, no keystroke is needed.
    if (!has_state(box, ATSPI_STATE_FOCUSED)) return finish("FOCUS_LOST", 7);
    if (insert_text(box, *text)) {
      pump(100ms);
      const std::optional<std::string> now = read_text(box);
      inserted = now && now != before;
    }
  }
  if (!inserted) {
    if (!have_gtk) return finish("PASTE_FAIL", 4);
    clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    pump(200ms);
    if (!has_state(box, ATSPI_STATE_FOCUSED)) {
      keep_clipboard(clipboard);
      return finish("FOCUS_LOST", 7);
    }
    if (!send_ctrl_v()) {
      keep_clipboard(clipboard);
      return finish("PASTE_FAIL", 4);
    }
  }
  pump(600ms);

  const std::optional<std::string> after = read_text(box);
  // A box that already held a draft is not empty after a failed paste; what tells is
  // whether it changed.
  if (after && *after == before.value_or("")) {
    keep_clipboard(clipboard);
    return finish("PASTE_EMPTY", 5);
  }
  stage("WRITTEN");
  if (opt.no_send) {
    keep_clipboard(clipboard);
    return finish("UIA_FILLED", 0);
  }

  if (!has_state(box, ATSPI_STATE_FOCUSED)) {
    keep_clipboard(clipboard);
    return finish("FOCUS_LOST", 7);
  }
  if (!key_sym(GDK_KEY_Return)) {
    keep_clipboard(clipboard);
    return finish("SEND_FAIL", 6);
  }
  stage("SENT");
  pump(500ms);

  const std::optional<std::string> last = read_text(box);
  keep_clipboard(clipboard);
  if (last && palimar::common::is_blank(*last)) return finish("UIA_CONFIRMED", 0);
  return finish("UIA_SENT", 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> opt = parse_args(argc, argv);
  if (!opt) {
    usage();
    return kExitUsage;
  }
  return run(*opt);
}
