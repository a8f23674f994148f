#pragma once
// The public relay's settings and state: the room address in config.json, its WebSocket
// address, and the connection wanted, numbered by a generation counter. This build has no
// built-in relay base (a build option sets one), so nothing dials out until the user
// names a relay.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/thread_group.h"
#include "companion/relay_client.h"

namespace palimar::companion {

// The built-in base: empty unless the build sets PALIMAR_PUBLIC_RELAY_BASE.
std::string default_public_relay_base();

Result<std::string> ensure_remote_relay_url(std::string_view base);
// The WebSocket address of a room address: "/socket" appended, the scheme mapped.
std::string relay_socket_url(std::string_view room_url);
class CompanionServer;

// The connection wanted and the state its thread reports.
class RemoteRelay {
 public:
  // Requests arriving over the relay are answered through `server`, which outlives it.
  explicit RemoteRelay(const CompanionServer& server) : server_(server) {}
  // Stops and waits for every connection thread.
  ~RemoteRelay();
  RemoteRelay(const RemoteRelay&) = delete;
  RemoteRelay& operator=(const RemoteRelay&) = delete;

  // Replaces the running connection (if any) by a new one on a thread of its own.
  Status start(std::string_view room_url, RelayClientOptions options = {});
  void stop();
  // After a stop: true once every connection thread has ended.
  bool wait_for_threads(std::chrono::milliseconds limit);
  // Stops, then waits for every connection thread however long it takes.
  void stop_and_join();
  OrderedJson status();
  Result<OrderedJson> restart();
  void run_startup();

  // The state the connection thread shares.
  uint64_t generation() const { return generation_.load(); }
  bool running() const { return running_.load(); }
  // Writes the connected flag and the detail, each when given, only while `generation` is
  // the current connection: a replaced thread never overwrites its successor's status.
  bool publish(uint64_t generation, std::optional<bool> connected,
               const std::optional<std::string>& detail);

 private:
  const CompanionServer& server_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  // Guards the detail, and orders status writes against generation changes.
  std::mutex detail_mutex_;
  std::string detail_;
  // Last: its threads are joined before the rest goes.
  common::ThreadGroup threads_;
};

// The connection thread's body: runs until the relay is stopped or a newer connection
// (another generation) has replaced it.
void run_remote_relay(RemoteRelay& relay, std::string url, uint64_t generation,
                      RelayClientOptions options);

}  // namespace palimar::companion
