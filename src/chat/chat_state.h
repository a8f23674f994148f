#pragma once
// The tables session chat keeps while the program runs: phone buffers, previews and
// activity times of the events; busy keys, running runs, stop marks and turn threads of
// the runs; the resident processes and their threads; and the timings in force. The
// application owns one and hands it to everything that starts or looks at a run; a test
// builds its own.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/chat_events.h"
#include "chat/chat_runs.h"
#include "chat/chat_timings.h"

namespace palimar::chat {

struct ResidentSession;

struct RemoteBuffer {
  std::string run_id;
  std::vector<ChatEvent> events;
};

struct ChatEventTables {
  std::mutex buffers_mutex;
  // Oldest first, so eviction can prefer the oldest finished run.
  std::list<RemoteBuffer> buffers;

  std::mutex finished_mutex;
  std::set<std::string> finished;

  std::mutex preview_mutex;
  std::unordered_map<std::string, std::string> previews;

  std::mutex activity_mutex;
  std::unordered_map<std::string, int64_t> activity;

  std::mutex poll_mutex;
  std::condition_variable poll_cv;
};

struct ChatRunTables {
  std::mutex busy_mutex;
  std::set<std::string> busy;
  uint64_t counter = 0;

  std::mutex runs_mutex;
  std::map<std::string, ChatRunEntry> runs;

  std::mutex stopped_mutex;
  std::set<std::string> stopped;

  std::mutex turns_mutex;
  std::condition_variable turns_cv;
  size_t turns = 0;
};

struct ResidentTables {
  std::mutex table_mutex;
  std::map<std::string, std::shared_ptr<ResidentSession>> table;

  std::mutex live_mutex;
  std::vector<std::weak_ptr<ResidentSession>> live;

  std::mutex threads_mutex;
  std::condition_variable threads_cv;
  size_t threads = 0;

  // One start per key at a time; the map hands out the key's lock.
  std::mutex spawn_mutex;
  std::map<std::string, std::shared_ptr<std::mutex>> spawn_locks;
};

// Held by a shared pointer where threads may outlive their owner's wait for them (the
// application's): each turn and reader thread keeps the state it writes to alive.
class ChatState : public std::enable_shared_from_this<ChatState> {
 public:
  explicit ChatState(ChatTimings timings = {}) : timings_(timings) {}
  ChatState(const ChatState&) = delete;
  ChatState& operator=(const ChatState&) = delete;

  // While held, the application's sink may be called; empty once the sink was closed.
  class SinkLease {
   public:
    explicit operator bool() const { return open_; }

   private:
    friend class ChatState;
    SinkLease(std::shared_lock<std::shared_mutex> lock, bool open)
        : lock_(std::move(lock)), open_(open) {}
    std::shared_lock<std::shared_mutex> lock_;
    bool open_;
  };
  SinkLease lease_sink() {
    std::shared_lock lock(sink_mutex_);
    const bool open = !sink_closed_;
    return SinkLease(std::move(lock), open);
  }
  // No event reaches the sink after this returns; an event being handed over is waited
  // for. The application calls it before it goes, whatever threads are still running.
  void close_sink() {
    std::unique_lock lock(sink_mutex_);
    sink_closed_ = true;
  }

  ChatTimings timings() const {
    std::lock_guard lock(timings_mutex_);
    return timings_;
  }
  void set_timings(const ChatTimings& timings) {
    std::lock_guard lock(timings_mutex_);
    timings_ = timings;
  }

  ChatEventTables events;
  ChatRunTables runs;
  ResidentTables residents;

 private:
  mutable std::mutex timings_mutex_;
  ChatTimings timings_;
  std::shared_mutex sink_mutex_;
  bool sink_closed_ = false;
};

}  // namespace palimar::chat
