#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port), plain or TLS with an identity
// from TestCa, that answers every request through the test's handler and records what it
// got. A handler can also write raw bytes and stall, for clients' time limits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace palimar::testing {

using ServedHeaders = std::vector<std::pair<std::string, std::string>>;

struct ServedRequest {
  std::string method;
  std::string target;
  ServedHeaders headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
};

// Lets a raw answer write bytes as it likes.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  virtual bool write(std::string_view bytes) = 0;
  // Returns once the server is being stopped (or after `limit`, so a broken test ends).
  virtual void hold(std::chrono::seconds limit = std::chrono::seconds(30)) = 0;
};

struct ServedAnswer {
  unsigned status = 200;
  ServedHeaders headers;  // Content-Length is added for `body`
  std::string body;
  // When set it writes the whole answer itself, and the connection closes after it.
  std::function<void(RawConnection&)> raw;
};

class TestHttpServer {
 public:
  using Handler = std::function<ServedAnswer(const ServedRequest&)>;
  // TLS when `tls` is given, plain HTTP otherwise.
  explicit TestHttpServer(Handler handler, std::optional<ServerIdentity> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:<port>" or "http://…"
  std::string url(std::string_view target) const { return origin() + std::string(target); }
  std::vector<ServedRequest> requests() const;
  size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace palimar::testing
