#pragma once
// Threads an object starts (through spawn_named_thread) and must see ended before it goes:
// a retired one is joined at the next start, every one at `join_all`. So the owner can
// hand each thread a reference to itself, which a detached thread would outlive.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace palimar::common {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Joins every thread.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `work` on a named thread of the group. Throws std::system_error when no thread
  // can be started.
  void spawn(std::string name, std::function<void()> work);
  // True once no thread of the group is at work (within `limit`).
  bool wait_idle(std::chrono::milliseconds limit);
  // Waits for every thread, however long it takes.
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void reap();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<uint64_t, Entry> threads_;
  uint64_t next_ = 0;
  size_t running_ = 0;
};

}  // namespace palimar::common
