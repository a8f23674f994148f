#pragma once
// The async run time of the commands that do not run on the caller's thread: a set of
// worker threads for tasks and a separate blocking pool for their disk, process and
// network work. Work handed to a lane runs on the blocking pool one item at a time per
// lane, in the order it was handed in; different lanes run side by side, so a slow write
// waits only for writes of its own resource. Destruction waits for every task handed in
// so far.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace palimar::app {

struct AsyncRuntimeOptions {
  size_t workers = 4;
  size_t blocking_threads = 16;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(const AsyncRuntimeOptions& options = {});
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // `lane` names the resource; any text, created on first use and kept for the run.
  void spawn_on_lane(const std::string& lane, std::function<void()> work);
  // Waits until every task handed in has run; nothing may be handed in afterwards.
  void join();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace palimar::app
