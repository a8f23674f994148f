#include "common/named_thread.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "common/thread_name.h"

namespace palimar::common {
namespace {

std::atomic<ThreadFailureRecorder> g_recorder{nullptr};

void record(std::string_view what, std::string_view thread) {
  if (ThreadFailureRecorder r = g_recorder.load()) {
    r(what, thread);
    return;
  }
  std::fprintf(stderr, "thread %.*s: %.*s\n", static_cast<int>(thread.size()), thread.data(),
               static_cast<int>(what.size()), what.data());
}

void run_recorded(const std::function<void()>& fn, std::string_view name) {
  try {
    fn();
  } catch (const std::exception& e) {
    record(e.what(), name);
  } catch (...) {
    record("unknown exception", name);
  }
}

}  // namespace

std::thread spawn_named_thread(std::string name, std::function<void()> work,
                               std::function<void()> then) {
  return std::thread([name = std::move(name), work = std::move(work), then = std::move(then)] {
    set_thread_name(name);
    run_recorded(work, name);
    if (then) run_recorded(then, name);
  });
}

void set_thread_failure_recorder(ThreadFailureRecorder recorder) { g_recorder.store(recorder); }

}  // namespace palimar::common
