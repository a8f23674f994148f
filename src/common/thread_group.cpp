/*
 * Starts threads under numeric ids and joins them later. A thread's end callback marks its entry
 * done and lowers the running count, and the next `spawn` joins the entries so marked. `wait_idle`
 * watches the count alone, so it can return true while threads are still unjoined.
 */
#include "common/thread_group.h"

#include <vector>

#include "common/named_thread.h"

namespace palimar::common {

ThreadGroup::~ThreadGroup() { join_all(); }

void ThreadGroup::reap() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (!it->second.done) {
        ++it;
        continue;
      }
      finished.push_back(std::move(it->second.thread));
      it = threads_.erase(it);
    }
  }
  for (auto& t : finished) t.join();
}

void ThreadGroup::spawn(std::string name, std::function<void()> work) {
  reap();
  // Held while the thread starts, so its end (which takes the lock) finds its entry.
  std::lock_guard lock(mutex_);
  const uint64_t id = next_++;
  std::thread thread = spawn_named_thread(std::move(name), std::move(work), [this, id] {
    std::lock_guard done(mutex_);
    if (auto it = threads_.find(id); it != threads_.end()) it->second.done = true;
    --running_;
    idle_.notify_all();
  });
  threads_.emplace(id, Entry{std::move(thread), false});
  ++running_;
}

bool ThreadGroup::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void ThreadGroup::join_all() {
  // Taken out under the lock but joined without it: an ending thread needs that lock for its
  // callback, so holding it here would deadlock. The callback then finds no entry and just lowers
  // the count.
  std::map<uint64_t, Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  for (auto& [id, entry] : all)
    if (entry.thread.joinable()) entry.thread.join();
}

}  // namespace palimar::common
