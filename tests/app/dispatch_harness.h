#pragma once
// A dispatcher over a recording application handle (or the application's own), with
// helpers that make one call and wait for its answer.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/recording_app_handle.h"

namespace palimar::testing {

// Collects the answers of one call; counts them to prove there is exactly one.
struct AnswerBox {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  std::optional<app::CommandAnswer> answer;

  app::AnswerChannel channel() {
    return app::AnswerChannel([this](app::CommandAnswer a) {
      std::lock_guard lock(mutex);
      ++count;
      answer = std::move(a);
      cv.notify_all();
    });
  }
  // Waits for the answer (bounded, so a lost answer fails instead of hanging).
  std::optional<app::CommandAnswer> wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return count > 0; });
    return answer;
  }
};

struct CallOutcome {
  bool handled = false;
  std::optional<app::CommandAnswer> answer;
  int answers = 0;
};

// Dispatches like the shell does (not-found answered by the shell) and waits.
inline CallOutcome call_and_wait(app::Dispatcher& dispatcher, const std::string& name,
                                 app::ArgBody body, std::optional<std::string> window = "main") {
  AnswerBox box;
  app::CommandCall c{name, std::move(body), std::move(window), box.channel()};
  CallOutcome out;
  out.handled = dispatcher.dispatch(std::move(c));
  if (!out.handled) c.answer.send(app::CommandAnswer::error(app::command_not_found_text(name)));
  out.answer = box.wait();
  std::lock_guard lock(box.mutex);
  out.answers = box.count;
  return out;
}

class DispatchHarness {
 public:
  explicit DispatchHarness(app::AsyncRuntimeOptions options = {}) : runtime(options) {}
  ~DispatchHarness() { runtime.join(); }

  app::Dispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_ = std::make_unique<app::Dispatcher>(handle, registry, runtime);
    return *dispatcher_;
  }

  CallOutcome call(const std::string& name, app::ArgBody body,
                   std::optional<std::string> window = "main") {
    return call_and_wait(dispatcher(), name, std::move(body), std::move(window));
  }

  app::RecordingAppHandle handle;
  app::HandlerRegistry registry;
  app::AsyncRuntime runtime;

 private:
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

}  // namespace palimar::testing
