#pragma once
// The accept loop under the test servers: 127.0.0.1 on an ephemeral port, plain or TLS
// with an identity from TestCa, one thread per connection. Stopping shuts every connection
// down and joins its thread, so a serve function never outlives the listener.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "test_ca.h"

namespace palimar::testing {

class TestListener {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using TlsStream = boost::asio::ssl::stream<Socket>;
  struct Serve {
    std::function<void(Socket&)> plain;
    std::function<void(TlsStream&)> tls;  // after the handshake
  };
  struct Options {
    int backlog = 128;
    bool no_delay = false;  // TCP_NODELAY on every accepted connection
  };

  // TLS when `tls` is given, plain TCP otherwise.
  TestListener(Serve serve, std::optional<ServerIdentity> tls, Options options);
  ~TestListener();
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  // Ends every connection and waits for their threads; later calls do nothing.
  void stop();

  uint16_t port() const { return port_; }
  bool tls() const;
  std::string origin() const;  // "https://127.0.0.1:<port>" or "http://…"
  size_t connections() const;  // accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace palimar::testing
