/*
 * Runs each watcher body on a thread of its own and joins them all at shutdown. A thread cannot
 * join itself, so on its way out it leaves its id in finished_, and a later start or running call
 * joins it. stop_all wakes paused bodies and refuses new ones until its joins are done.
 */
#include "work/run_watchers.h"

#include "common/named_thread.h"

namespace palimar::work {

WatcherThreads::~WatcherThreads() { stop_all(); }

// The caller holds mutex_; a listed thread has already released it, so the join cannot deadlock.
void WatcherThreads::reap_finished() {
  for (uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;  // joined by stop_all already
    // The thread has nothing left to do but return.
    it->second.join();
    threads_.erase(it);
  }
  finished_.clear();
}

bool WatcherThreads::start(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  if (stopping_ > 0) return false;
  reap_finished();
  const uint64_t id = next_++;
  // The lock is still held, so a quick thread cannot report its id before it is in the map.
  threads_.emplace(id, common::spawn_named_thread("run-watcher", std::move(body), [this, id] {
                     std::lock_guard done(mutex_);
                     finished_.push_back(id);
                   }));
  return true;
}

// True after the full period, false when the body should end.
bool WatcherThreads::pause(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, period, [this] { return stopping_ > 0; });
}

void WatcherThreads::stop_all() {
  std::map<uint64_t, std::thread> ending;
  {
    std::lock_guard lock(mutex_);
    ++stopping_;
    // Joining happens outside the lock because ending threads need it to report their ids.
    ending.swap(threads_);
    finished_.clear();
  }
  wake_.notify_all();
  for (auto& [id, thread] : ending) thread.join();
  std::lock_guard lock(mutex_);
  --stopping_;
  // Ids the joined threads left on their way out.
  finished_.clear();
}

size_t WatcherThreads::running() {
  std::lock_guard lock(mutex_);
  reap_finished();
  return threads_.size();
}

}  // namespace palimar::work
