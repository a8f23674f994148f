#pragma once
// The Beast side of a relay connection, shared by the plain and the TLS file: the read
// loop (Session) is a template over the stream, instantiated once in each of them.

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/named_thread.h"
#include "common/text.h"
#include "companion/relay_client_internal.h"

namespace palimar::companion::relay_detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr size_t kMessageMax = 64u << 20;

// Runs one asynchronous operation to its end on the thread's own context, so the
// operation's deadline (the stream's expiry) applies to what would otherwise block.
template <class Start>
beast::error_code run_op(net::io_context& io, Start start) {
  beast::error_code result = net::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

// A TCP stream to the first of the address's endpoints that answers (relay_client_plain.cpp).
Result<beast::tcp_stream> connect_tcp(net::io_context& io, const WsAddress& a,
                                      const RelayClientOptions& o);

template <class Ws>
class Session {
 public:
  Session(net::io_context& io, Ws& ws, const RelayClientOptions& options,
          const std::function<bool()>& keep_going)
      : io_(io), ws_(ws), options_(options), keep_going_(keep_going), timer_(io) {}

  void run() {
    arm_timer();
    read_next();
    io_.restart();
    // Until our own read and write have come back: the WebSocket layer's ping timer may
    // stay armed after the socket is closed and is dropped with the context.
    while (!(stopping_ && !reading_ && !writing_))
      if (io_.run_one() == 0) break;
    // The workers' answers have nowhere to go now; wait for them before the connection
    // (and the context they post to) goes away. Their posted completions are dropped.
    auto workers = std::move(workers_);
    for (auto& [id, t] : workers) t.join();
  }

 private:
  void read_next() {
    if (stopping_ || reading_ || in_flight_ >= std::max<size_t>(1, options_.max_in_flight)) return;
    if (!keep_going_()) return finish();
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      reading_ = false;
      if (ec) return finish();
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      // A binary message is served like text when its bytes are UTF-8, else dropped.
      if (!ws_.got_binary() || common::is_valid_utf8(text)) dispatch(std::move(text));
      read_next();
    });
  }

  void dispatch(std::string text) {
    ++in_flight_;
    const uint64_t id = next_worker_++;
    // A thread that cannot be started drops this one request (the phone times out); an
    // exception here would leave the handler and end the program.
    try {
      start_worker(id, std::move(text));
    } catch (const std::system_error&) {
      --in_flight_;
    }
  }

  void start_worker(uint64_t id, std::string text) {
    workers_.emplace(
        id, common::spawn_named_thread("relay-request", [this, id, text = std::move(text)] {
          std::optional<std::string> answer;
          try {
            if (options_.handle_frame) answer = options_.handle_frame(text);
          } catch (const std::exception&) {
            // A request that could not be answered goes unanswered; the phone times
            // out.
          }
          net::post(io_, [this, id, answer = std::move(answer)]() mutable {
            if (auto it = workers_.find(id); it != workers_.end()) {
              it->second.join();
              workers_.erase(it);
            }
            --in_flight_;
            if (answer && !stopping_) send(std::move(*answer));
            read_next();
          });
        }));
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    if (stopping_ || queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [this](beast::error_code, size_t) {
      // A failed send is dropped; the next read tells whether the connection lives.
      writing_ = false;
      queue_.pop_front();
      write_next();
    });
  }

  void arm_timer() {
    timer_.expires_after(options_.step);
    timer_.async_wait([this](beast::error_code ec) {
      if (ec || stopping_) return;
      if (!keep_going_()) return finish();
      arm_timer();
    });
  }

  void finish() {
    if (stopping_) return;
    stopping_ = true;
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  net::io_context& io_;
  Ws& ws_;
  const RelayClientOptions& options_;
  const std::function<bool()>& keep_going_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::map<uint64_t, std::thread> workers_;
  uint64_t next_worker_ = 0;
  size_t in_flight_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool stopping_ = false;
};

template <class Ws>
void prepare_session(Ws& ws, const RelayClientOptions& o) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t;
  t.handshake_timeout = o.handshake_timeout;
  t.idle_timeout = o.idle_timeout;
  t.keep_alive_pings = true;
  ws.set_option(t);
  ws.read_message_max(kMessageMax);
}

template <class Ws>
beast::error_code ws_handshake(net::io_context& io, Ws& ws, const WsAddress& a,
                               const RelayClientOptions& o, websocket::response_type& res) {
  beast::get_lowest_layer(ws).expires_after(o.handshake_timeout);
  return run_op(io, [&](auto handler) {
    ws.async_handshake(res, host_header(a), a.target, std::move(handler));
  });
}

}  // namespace palimar::companion::relay_detail
