#pragma once
// The companion server: the HTTP endpoint a paired phone calls under /companion/v1/,
// directly or through a relay that reaches it on 127.0.0.1. Every request but the health
// check, OPTIONS and the ticketed raw transfers is signed and carries an encrypted body;
// every reply to it is encrypted back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "common/result.h"
#include "companion/auth.h"
#include "companion/delegate.h"
#include "net/http_server.h"

namespace palimar::companion {

class Companion;

class CompanionServer {
 public:
  // The server answers for `owner`, which outlives it.
  explicit CompanionServer(Companion& owner) : owner_(owner) {}
  ~CompanionServer();
  CompanionServer(const CompanionServer&) = delete;
  CompanionServer& operator=(const CompanionServer&) = delete;

  // Binds the port or one of the next three (never beyond 65534), on all interfaces when
  // `lan`; a running server answers its port and ignores the arguments. Its routes act
  // through `desktop`, which the server keeps until it stops.
  Result<uint16_t> start(uint16_t port, bool lan, std::shared_ptr<CompanionDelegate> desktop);
  // Returns once the accept loop and every request it took have ended (a waiting change
  // feed answers at once).
  void stop();
  bool running() const { return running_; }
  uint16_t port() const { return port_; }

  // The long poll: answers once the change counter differs from `since`, or after 10 s.
  OrderedJson serve_change_feed(std::optional<std::string_view> since);
  // Requests waiting in the event feed now (for tests).
  size_t feed_waiters() const { return feed_waiters_; }

  // Counts the requests one started server is serving, so that its stop can wait for
  // them. The handler holds it by a shared pointer: it is what the handler may still
  // touch once the server is stopped, and may be gone.
  class RequestGate {
   public:
    // False once the server is stopping (the request is then refused).
    bool enter();
    void leave();
    // Refuses new requests and waits until none is being served.
    void close_and_wait();

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    size_t inside_ = 0;
    bool closed_ = false;
  };

 private:
  Companion& owner_;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> feed_waiters_{0};
  std::mutex slot_mutex_;
  std::shared_ptr<net::HttpServer> slot_;
  std::thread loop_;
  std::shared_ptr<RequestGate> gate_;
};

// Writes one JSON reply: bumps the change counter for a 200 to a POST, encrypts for the
// device when `auth` is given.
void send_companion_json(net::HttpResponseWriter& writer, std::string_view method, uint16_t status,
                         const DeviceAuth* auth, const OrderedJson& value);

// The router: one reply for every authenticated request.
void route_companion_api(Companion& companion, CompanionDelegate& desktop,
                         net::HttpResponseWriter& writer, const net::IncomingRequest& request,
                         std::string_view path, const DeviceAuth& auth, const Json& body);

// Whether a phone may read, open or attach the path.
bool is_allowed_file(const std::filesystem::path& path);
// Whether the path lies where a phone may reach, whether or not a file is there.
bool in_allowed_folder(const std::filesystem::path& path);
// A phone's text as it may be stored or shown: valid UTF-8, without control characters
// (tab and line breaks kept unless `keep_breaks` is false) and without bidirectional
// controls.
std::string clean_phone_text(std::string_view text, bool keep_breaks = true);
std::filesystem::path ensure_inbox_dir();

}  // namespace palimar::companion
