/*
 * Stands in for real windows by logging each request as text and answering queries from a plain
 * state struct. Window operations go through record() first, which also decides whether they fail,
 * and setters change the state only after it succeeds. The handle keeps events, notifications and
 * the exit code under its own mutex. It copies a callback out under the lock and calls it after
 * release, so the callback may use the handle again.
 */
#include "app/recording_app_handle.h"

#include <cstdio>

namespace palimar::app {

namespace {
// %g drops trailing zeros, so set_size(200.0, 10.0) logs "set_size 200x10". It keeps six
// significant digits: 1234567 becomes "1.23457e+06".
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace

// Logs the operation before looking for a failure, so operations() lists attempts and not just
// successes. The lookup uses `op` alone, so a failure applies whatever the detail is.
Status RecordingWindow::record(const std::string& op, const std::string& detail) {
  std::lock_guard lock(mutex_);
  operations_.push_back(detail.empty() ? op : op + " " + detail);
  if (auto it = failures_.find(op); it != failures_.end()) return make_error(it->second);
  return {};
}

// The lock is taken only after record() has released it; holding it across that call would lock a
// std::mutex twice on one thread. The log entry and the state change are therefore two separate
// steps to other threads.
Status RecordingWindow::show() {
  auto s = record("show");
  if (s) {
    std::lock_guard lock(mutex_);
    state_.visible = true;
  }
  return s;
}
Status RecordingWindow::hide() {
  auto s = record("hide");
  if (s) {
    std::lock_guard lock(mutex_);
    state_.visible = false;
  }
  return s;
}
Status RecordingWindow::unminimize() { return record("unminimize"); }
Status RecordingWindow::focus() { return record("focus"); }
Status RecordingWindow::set_always_on_top(bool on_top) {
  auto s = record("set_always_on_top", on_top ? "true" : "false");
  if (s) {
    std::lock_guard lock(mutex_);
    state_.always_on_top = on_top;
  }
  return s;
}
Status RecordingWindow::set_ignore_cursor_events(bool ignore) {
  auto s = record("set_ignore_cursor_events", ignore ? "true" : "false");
  if (s) {
    std::lock_guard lock(mutex_);
    state_.ignore_cursor_events = ignore;
  }
  return s;
}
Status RecordingWindow::set_size(double width, double height) {
  auto s = record("set_size", number_text(width) + "x" + number_text(height));
  if (s) {
    std::lock_guard lock(mutex_);
    state_.width = width;
    state_.height = height;
  }
  return s;
}
Status RecordingWindow::set_position(PhysicalPosition position) {
  auto s = record("set_position", std::to_string(position.x) + "," + std::to_string(position.y));
  if (s) {
    std::lock_guard lock(mutex_);
    state_.position = position;
  }
  return s;
}

// Queries are logged and can be made to fail like the setters; a failure is returned before the
// state is read.
Result<double> RecordingWindow::scale_factor() {
  PALIMAR_TRY(record("scale_factor"));
  std::lock_guard lock(mutex_);
  return state_.scale;
}
Result<PhysicalPosition> RecordingWindow::outer_position() {
  PALIMAR_TRY(record("outer_position"));
  std::lock_guard lock(mutex_);
  return state_.position;
}
Result<PhysicalSize> RecordingWindow::outer_size() {
  PALIMAR_TRY(record("outer_size"));
  std::lock_guard lock(mutex_);
  // The state holds logical sizes and the answer is physical: 200x10 at scale 1.5 gives 300x15.
  // The cast truncates, so a width of 101 at scale 1.25 (126.25) gives 126.
  return PhysicalSize{static_cast<uint32_t>(state_.width * state_.scale),
                      static_cast<uint32_t>(state_.height * state_.scale)};
}
Result<std::optional<Monitor>> RecordingWindow::current_monitor() {
  PALIMAR_TRY(record("current_monitor"));
  std::lock_guard lock(mutex_);
  return state_.monitor;
}
// Answers from the same field as current_monitor(), so the two differ only in the logged name and
// in which failure applies. An empty `monitor` in the state makes both report none.
Result<std::optional<Monitor>> RecordingWindow::primary_monitor() {
  PALIMAR_TRY(record("primary_monitor"));
  std::lock_guard lock(mutex_);
  return state_.monitor;
}
Result<CursorPosition> RecordingWindow::cursor_position() {
  PALIMAR_TRY(record("cursor_position"));
  std::lock_guard lock(mutex_);
  return state_.cursor;
}

// Only logged, since State has no field for the colours. They appear in decimal: 0xFF0000 reads
// "16711680".
Status RecordingWindow::set_title_bar_colors(uint32_t caption, uint32_t text, uint32_t border,
                                             bool dark) {
  return record("set_title_bar_colors", std::to_string(caption) + " " + std::to_string(text) + " " +
                                            std::to_string(border) + (dark ? " dark" : " light"));
}

std::vector<std::string> RecordingWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}
void RecordingWindow::fail_operation(const std::string& op, const std::string& error) {
  std::lock_guard lock(mutex_);
  // The entry stays in force for all later calls of `op`; setting it again replaces the message.
  failures_[op] = error;
}
RecordingWindow::State RecordingWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
// Replaces the whole state and logs nothing. To change one field, start from a copy taken with
// state().
void RecordingWindow::set_state(const State& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

RecordingAppHandle::RecordingAppHandle() {
  windows_.emplace("main", std::make_unique<RecordingWindow>());
  windows_.emplace("widget", std::make_unique<RecordingWindow>());
}

void RecordingAppHandle::emit(std::string_view event, const OrderedJson& payload) {
  EmittedEvent e{std::string(event), payload};
  std::function<void(const EmittedEvent&)> listener;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // Copied here and called outside the lock, so a listener may call events(), emit again or
    // replace itself without deadlock.
    listener = listener_;
  }
  if (listener) listener(e);
}

void RecordingAppHandle::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(std::string(title), std::string(body));
}

std::vector<std::pair<std::string, std::string>> RecordingAppHandle::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

// The map keeps ownership: the pointer is valid until remove_window() erases that label or the
// handle is destroyed. The lock covers the lookup, not the later use of the window. An unknown
// label gives nullptr.
RecordingWindow* RecordingAppHandle::recording_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void RecordingAppHandle::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Erased through the iterator, because std::map::erase accepts a string_view for a string key
  // only from C++23 on. An unknown label is ignored.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void RecordingAppHandle::post(std::function<void()> work) {
  std::function<void(std::function<void()>)> loop;
  {
    std::lock_guard lock(mutex_);
    loop = loop_;
  }
  if (loop) {
    loop(std::move(work));
  } else {
    work();
  }
}

void RecordingAppHandle::quit(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(mutex_);
    // Stored before the hook runs, so the hook can already read it through exit_code(). A second
    // quit() overwrites the code and calls the hook again.
    exit_code_ = code;
    hook = exit_hook_;
  }
  if (hook) hook(code);
}

std::vector<EmittedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
void RecordingAppHandle::set_event_listener(std::function<void(const EmittedEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}
void RecordingAppHandle::set_window_loop(std::function<void(std::function<void()>)> loop) {
  std::lock_guard lock(mutex_);
  loop_ = std::move(loop);
}
void RecordingAppHandle::set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  exit_hook_ = std::move(hook);
}
std::optional<int> RecordingAppHandle::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace palimar::app
