#pragma once
// The threads that follow dispatched todos until their agents report back. They report
// through sinks that point into the application, so none of them is detached: their
// owner (the application's TodoRuns) ends and joins all of them before it goes away.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace palimar::work {

class WatcherThreads {
 public:
  WatcherThreads() = default;
  WatcherThreads(const WatcherThreads&) = delete;
  WatcherThreads& operator=(const WatcherThreads&) = delete;
  ~WatcherThreads();

  // Runs `body` on a thread of its own. While stop_all is ending the watchers nothing is
  // started and the answer is false.
  bool start(std::function<void()> body);
  // A watcher's wait between two looks: false as soon as the watchers are to end, true
  // when the time has passed.
  bool pause(std::chrono::milliseconds period);
  // Tells every watcher to end at its next wait and joins all of them; afterwards new
  // watchers may start again.
  void stop_all();
  size_t running();

 private:
  void reap_finished();  // with mutex_ held

  std::mutex mutex_;
  std::condition_variable wake_;
  int stopping_ = 0;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> finished_;
};

}  // namespace palimar::work
