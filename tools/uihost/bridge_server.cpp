/*
 * Serves the app's UI over HTTP on the loopback address: commands, emitted events, dialog answers,
 * attachments and assets come in as requests, and published events go out over long-lived event
 * streams. The acceptor hands each connection to an HttpSession, which reads a request, routes it,
 * writes one answer and reads again while keep-alive holds. A request for the events path moves
 * its socket into an EventStream, which then receives every published frame. Sessions and streams
 * hold the shared Impl and touch its state without locks, so the io_context must be run by one
 * thread. Work from other threads, such as publish, stop and command answers, is posted to it.
 */
#include "bridge_server.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <deque>
#include <set>

#include "app/attachment_scope.h"
#include "app/byte_range.h"
#include "app/invoke_envelope.h"
#include "common/json.h"
#include "common/text.h"
#include "file_slice_body.h"
#include "host_builtins.h"

namespace palimar::uihost {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kInvokePrefix = "/__bridge/invoke/";
constexpr std::string_view kEmitPrefix = "/__bridge/emit/";
constexpr std::string_view kEventsPath = "/__bridge/events";
constexpr std::string_view kDialogPath = "/__bridge/dialog";
constexpr std::string_view kLocalFilePath = "/__asset";
constexpr std::string_view kClipboardPath = "/__bridge/clipboard";
constexpr std::string_view kTokenHeader = "X-Palimar-Token";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query values.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  // Only a '%' followed by two hex digits is decoded; anything else is copied as it stands.
  // "a%20b+c" becomes "a b c" for a query value and "a b+c" for a path, while "%zz" or a trailing
  // "%4" stays literal.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;

  std::optional<std::string> param(std::string_view name) const {
    // With a repeated name the first value wins.
    for (const auto& [k, v] : query)
      if (k == name) return v;
    return std::nullopt;
  }
};

Target parse_target(std::string_view target) {
  Target t;
  const size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target as the path.
  t.path = percent_decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    // The query is split at '&' and '=' before decoding, so an encoded separator stays inside its
    // value: "path=a%26b&token=x" gives path "a&b" and token "x". A name without '=' gets an empty
    // value.
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    t.query.emplace_back(
        percent_decode(pair.substr(0, eq), true),
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return t;
}

void log_failure(std::string_view what) {
  // A string_view need not end in NUL, so the length is passed along with the pointer.
  std::fprintf(stderr, "palimar-uihost: a connection failed and was closed: %.*s\n",
               static_cast<int>(what.size()), what.data());
}

// Runs one step of a connection's work; whatever it throws ends that connection only
// (`on_failure`), never the loop that serves every other one.
template <class Step, class OnFailure>
void guarded(Step&& step, OnFailure&& on_failure) {
  // on_failure runs in the catch blocks, outside the try, so an exception from it would escape
  // into the event loop. It must either not throw or guard itself, as HttpSession::abort does.
  try {
    step();
  } catch (const std::exception& e) {
    log_failure(e.what());
    on_failure();
  } catch (...) {
    log_failure("unknown exception");
    on_failure();
  }
}

}  // namespace

// An empty expected token matches nothing, so without a configured token the routes that check it
// refuse every request. The sizes must be equal before the comparison, which reads expected.size()
// bytes from both sides.
bool token_matches(std::string_view expected, std::string_view given) {
  // Only the length can be learnt from the timing, never a prefix.
  if (expected.empty() || expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
  class HttpSession;
  class EventStream;

  Impl(net::io_context& io, app::Dispatcher& dispatcher, app::AppHandle& app,
       BridgeServerOptions options)
      : io(io),
        acceptor(io),
        dispatcher(dispatcher),
        app(app),
        options(std::move(options)),
        builtins(app) {}

  void accept();
  void deliver(const std::string& frame);

  // The io_context, dispatcher and app are held by reference and must outlive Impl, which pending
  // handlers can keep alive after the BridgeServer itself is gone.
  net::io_context& io;
  tcp::acceptor acceptor;
  app::Dispatcher& dispatcher;
  app::AppHandle& app;
  BridgeServerOptions options;
  HostBuiltins builtins;
  // Each stream also holds a shared_ptr back to Impl, so an entry here forms an ownership cycle.
  // EventStream::drop and stop() break it by erasing the entry.
  std::set<std::shared_ptr<EventStream>> streams;
  // Set on the loop by stop(). It catches an accept that had already succeeded, or a retry that
  // was already due, when the acceptor was closed.
  bool stopped = false;
  // Open connections (requests and event streams); one beyond the cap is closed at once.
  size_t connections = 0;
  net::steady_timer accept_retry{io};
};

// Counts a connection for as long as its owner lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(size_t& count) : count_(&count) { ++*count_; }
  // A copy would lower the count a second time without having raised it, so copying is ruled out.
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { --*count_; }

 private:
  size_t* count_;
};

// An open event stream: frames are queued and written one after another; a read that
// ends tells that the client went away.
class BridgeServer::Impl::EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(std::shared_ptr<Impl> server, beast::tcp_stream stream)
      : server_(std::move(server)), slot_(server_->connections), stream_(std::move(stream)) {}

  void start() {
    // The stream moved over from HttpSession still carries the idle deadline set for reading the
    // request; left in place, it would cut off a quiet event stream.
    stream_.expires_never();
    send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n");
    // Comment line, so a client sees the stream open before the first event.
    send(": connected\n\n");
    watch_close();
  }

  void send(std::string frame) {
    // Only the frame that finds the queue empty starts a write; later ones wait for the completion
    // handler, so two writes never overlap on the socket. In start() the response head is written
    // at once and the ": connected" line follows when that write ends.
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write_next();
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  void write_next() {
    // The buffer points into the front element, which therefore stays queued until the write
    // completes. Appending to a deque leaves references to its elements valid, so send() may add
    // frames meanwhile.
    net::async_write(stream_, net::buffer(queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       guarded(
                           [&] {
                             if (ec) return self->drop();
                             self->queue_.pop_front();
                             if (!self->queue_.empty()) self->write_next();
                           },
                           [&] { self->drop(); });
                     });
  }
  void watch_close() {
    // Whatever the client sends is read into scratch_ and ignored. The read is there for its
    // error: without it, a client that left would go unnoticed until the next frame was written.
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->drop();
                              self->watch_close();
                            });
  }
  void drop() {
    // The pending read and the pending write can both fail and each call this; the second erase
    // finds nothing and close() ignores its errors. The handler's own shared_ptr keeps the object
    // alive until this returns.
    server_->streams.erase(shared_from_this());
    close();
  }

  std::shared_ptr<Impl> server_;
  // Must be declared after server_: the counter lives in Impl, and members are destroyed in
  // reverse order, so the count is lowered while Impl is still held.
  ConnectionSlot slot_;
  beast::tcp_stream stream_;
  std::deque<std::string> queue_;
  char scratch_[512];
};

class BridgeServer::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Impl> server, tcp::socket socket)
      : server_(std::move(server)), slot_(server_->connections), stream_(std::move(socket)) {}

  void start() { read(); }

 private:
  using Response = http::response<http::string_body>;

  void read() {
    // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept
    // across requests, because it may already hold the first bytes of the next one.
    parser_.emplace();
    parser_->body_limit(server_->options.body_limit);
    // Small enough that no single header can outgrow what the field container holds.
    parser_->header_limit(64 * 1024);
    // A connection that sends nothing must not hold one of the capped places for ever.
    stream_.expires_after(server_->options.idle_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       guarded([&] { self->on_read(ec); }, [&] { self->abort(); });
                     });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      // The rest of the oversized body is still unread on the connection and would be taken for
      // the next request, so the connection ends after this answer.
      keep_alive_ = false;
      return reply_text(http::status::payload_too_large, "body too large");
    }
    if (ec == http::error::header_limit) {
      keep_alive_ = false;
      return reply_text(http::status::request_header_fields_too_large, "header too large");
    }
    // Also reached when the client closes between requests or the idle time-out runs out; neither
    // gets an answer.
    if (ec) return close();
    route(parser_->release());
  }

  // After a failure inside the connection's own work: an answer when none was started,
  // then the connection ends.
  void abort() {
    keep_alive_ = false;
    // An answer already under way cannot be followed or replaced by an error answer on the same
    // stream, so the connection just ends.
    if (replying_) return close();
    guarded([&] { reply_text(http::status::internal_server_error, "internal error"); },
            [&] { close(); });
  }

  void route(http::request<http::string_body> request) {
    keep_alive_ = request.keep_alive();
    version_ = request.version();
    // Target holds decoded copies, so it does not depend on the request, whose body is moved out
    // below. `path` is a view into it, which is why the command and event names are copied into
    // strings before they are passed on.
    const Target target =
        parse_target(std::string_view(request.target().data(), request.target().size()));
    const std::string_view path = target.path;

    if (path.starts_with(kInvokePrefix)) {
      if (request.method() != http::verb::post)
        return reply_text(http::status::method_not_allowed, "POST only");
      if (!header_token_ok(request)) return reply_text(http::status::forbidden, "forbidden");
      const std::string label = target.param("label").value_or("main");
      if (label != "main" && label != "widget")
        return reply_text(http::status::bad_request, "unknown window label");
      return invoke(std::string(path.substr(kInvokePrefix.size())), label,
                    std::move(request.body()));
    }
    if (path.starts_with(kEmitPrefix)) {
      if (request.method() != http::verb::post)
        return reply_text(http::status::method_not_allowed, "POST only");
      if (!header_token_ok(request)) return reply_text(http::status::forbidden, "forbidden");
      return emit(std::string(path.substr(kEmitPrefix.size())), request.body());
    }
    if (path == kEventsPath) {
      if (request.method() != http::verb::get)
        return reply_text(http::status::method_not_allowed, "GET only");
      // The token comes in the query here, as a browser's EventSource cannot set a request header.
      // The clipboard and attachment routes take it the same way.
      if (!token_matches(server_->options.token, target.param("token").value_or("")))
        return reply_text(http::status::forbidden, "forbidden");
      return open_event_stream();
    }
    if (path == kDialogPath) {
      if (request.method() != http::verb::post)
        return reply_text(http::status::method_not_allowed, "POST only");
      if (!header_token_ok(request)) return reply_text(http::status::forbidden, "forbidden");
      if (auto s = server_->builtins.queue_dialog_answer(request.body()); !s)
        return reply_text(http::status::bad_request, s.error());
      return reply_json("{\"ok\":null}");
    }
    // Without a clipboard_texts callback this route does not exist, and the path falls through to
    // the asset lookup below.
    if (path == kClipboardPath && server_->options.clipboard_texts) {
      if (request.method() != http::verb::get)
        return reply_text(http::status::method_not_allowed, "GET only");
      if (!token_matches(server_->options.token, target.param("token").value_or("")))
        return reply_text(http::status::forbidden, "forbidden");
      return reply_json(common::dump_json(Json{{"texts", server_->options.clipboard_texts()}}));
    }
    if (path == kLocalFilePath) {
      if (request.method() != http::verb::get && request.method() != http::verb::head)
        return reply_text(http::status::method_not_allowed, "GET only");
      if (!token_matches(server_->options.token, target.param("token").value_or("")))
        return reply_text(http::status::forbidden, "forbidden");
      return serve_local_file(target.param("path").value_or(""), request);
    }
    if ((request.method() == http::verb::get || request.method() == http::verb::head) &&
        server_->options.assets) {
      if (auto asset = server_->options.assets(path)) {
        Response res{http::status::ok, version_};
        res.set(http::field::content_type, asset->content_type);
        // Set after the content type, so an asset header of the same name replaces it.
        for (const auto& [name, value] : asset->headers) res.set(name, value);
        res.body() = std::move(asset->body);
        return send(std::move(res));
      }
    }
    reply_text(http::status::not_found, "not found");
  }

  bool header_token_ok(const http::request<http::string_body>& request) const {
    auto it = request.find(beast::string_view(kTokenHeader.data(), kTokenHeader.size()));
    if (it == request.end()) return false;
    return token_matches(server_->options.token,
                         std::string_view(it->value().data(), it->value().size()));
  }

  void invoke(std::string command, std::string label, std::string body) {
    // Plugin commands are answered here and now on the loop. Others go to the dispatcher, and no
    // further read is started until the answer has been written, so a session handles one request
    // at a time.
    if (command.starts_with("plugin:"))
      return reply_json(server_->builtins.answer(command, label, body));
    // The answer may come from a task thread; it is written on the server's thread.
    app::invoke_with_envelope(
        server_->dispatcher, std::move(label), std::move(command), std::move(body),
        [self = shared_from_this()](std::string envelope) {
          // The callback holds the session alive until the answer comes. The posted step needs its
          // own guard, because by then the guard around on_read has long returned.
          net::post(self->server_->io, [self, envelope = std::move(envelope)] {
            guarded([&] { self->reply_json(envelope); }, [&] { self->abort(); });
          });
        });
  }

  void emit(std::string event, const std::string& body) {
    // In an event stream a line break ends a field, so a name containing one could add fields or
    // whole events to a frame.
    if (event.empty() || event.find_first_of("\r\n") != std::string::npos)
      return reply_text(http::status::bad_request, "bad event name");
    OrderedJson payload;
    // A blank body is not an error; the event goes out with a default-constructed payload.
    if (!common::is_blank(body)) {
      auto parsed = common::parse_ordered_json(body);
      if (!parsed) return reply_text(http::status::bad_request, parsed.error());
      payload = std::move(*parsed);
    }
    server_->app.emit(event, payload);
    reply_json("{\"ok\":null}");
  }

  void serve_local_file(const std::string& requested,
                        const http::request<http::string_body>& request) {
    if (server_->options.attachment_root.empty())
      return reply_text(http::status::not_found, "not found");
    auto file = app::resolve_attachment_file(server_->options.attachment_root, requested);
    if (!file) return reply_text(http::status::not_found, "not found");
    // The size is taken from the opened descriptor, not from the path, so it describes the very
    // file that will be sent even if the path is replaced in between. The body shares ownership of
    // the descriptor, so it lasts as long as the response being written.
    auto fd = std::make_shared<common::UniqueFd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd->valid() || ::fstat(fd->get(), &st) != 0)
      return reply_text(http::status::not_found, "not found");
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto range_it = request.find(http::field::range);
    const app::ByteRangeAnswer range = app::resolve_byte_range(
        range_it == request.end()
            ? std::string_view()
            : std::string_view(range_it->value().data(), range_it->value().size()),
        size);

    http::response<FileSliceBody> res{http::status::ok, version_};
    res.set(http::field::content_type, app::attachment_content_type(*file));
    res.set(http::field::accept_ranges, "bytes");
    // A stored file is shown, never run as a page of this origin.
    res.set("Content-Security-Policy", "sandbox");
    res.set("X-Content-Type-Options", "nosniff");
    res.body().file = std::move(fd);
    // Starts as the whole file from the body's initial offset; the branches below narrow it. For a
    // 1000-byte file, a range from byte 200 to 299 gives status 206, offset 200 and length 100.
    res.body().length = size;
    if (range.kind == app::ByteRangeAnswer::Kind::kUnsatisfiable) {
      res.result(http::status::range_not_satisfiable);
      res.set(http::field::content_range, app::content_range(range, size));
      // A 416 answer carries no content; its Content-Range header tells the client about the
      // range.
      res.body().length = 0;
    } else if (range.kind == app::ByteRangeAnswer::Kind::kPartial) {
      res.result(http::status::partial_content);
      res.set(http::field::content_range, app::content_range(range, size));
      res.body().offset = range.first;
      res.body().length = range.length();
    }
    if (request.method() == http::verb::head) {
      // The length the GET would carry, without its bytes.
      http::response<http::empty_body> head{res.result(), version_};
      // The fields are copied before prepare_payload() has run on res, so the length is set by
      // hand: 100 for the range above, though no byte of the file follows.
      for (const auto& field : res) head.set(field.name_string(), field.value());
      head.content_length(res.body().length);
      return write(std::move(head));
    }
    res.prepare_payload();
    write(std::move(res));
  }

  void open_event_stream() {
    // The socket leaves this session, which must not read or write any more. With no handler of
    // its own pending, the session is destroyed once the current one returns and gives up its
    // slot; the stream has taken its own, so for a moment the connection counts twice.
    auto stream = std::make_shared<EventStream>(server_, std::move(stream_));
    server_->streams.insert(stream);
    stream->start();
  }

  void reply_json(std::string text) {
    // The status is 200 whatever the JSON says, so a failed command has to be recognised from the
    // envelope.
    Response res{http::status::ok, version_};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    send(std::move(res));
  }

  void reply_text(http::status status, std::string text) {
    Response res{status, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    send(std::move(res));
  }

  void send(Response res) {
    // Sets Content-Length from the body. With keep-alive the client needs it to find where this
    // answer ends.
    res.prepare_payload();
    write(std::move(res));
  }

  // Writes an answer whose length is already set.
  template <class Body>
  void write(http::response<Body> res) {
    // Stays set until the write completes, so that abort() does not start a second answer.
    replying_ = true;
    res.keep_alive(keep_alive_);
    // async_write only refers to the message, so the handler's copy of `owned` keeps it alive
    // until the last byte is out.
    auto owned = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned](beast::error_code ec, size_t) {
                        guarded(
                            [&] {
                              self->replying_ = false;
                              if (ec || !self->keep_alive_) return self->close();
                              self->read();
                            },
                            [&] { self->close(); });
                      });
  }

  void close() {
    beast::error_code ec;
    // Only the sending side is shut down here. The socket itself closes when the last handler lets
    // go of the session and stream_ is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  std::shared_ptr<Impl> server_;
  // Declared after server_ for the same reason as in EventStream: the counter must still exist
  // when the slot is released.
  ConnectionSlot slot_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  bool replying_ = false;
  // HTTP/1.1, in Beast's numbering. It is used when reading fails before route() has seen a
  // request's own version.
  unsigned version_ = 11;
};

void BridgeServer::Impl::accept() {
  // One accept is pending at a time, and each path must arm the next one or the server stops
  // taking connections. Only stopping ends the chain: closing the acceptor completes the pending
  // accept with operation_aborted.
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors: try again shortly instead of spinning.
      self->accept_retry.expires_after(std::chrono::milliseconds(20));
      self->accept_retry.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && !self->stopped) self->accept();
      });
      return;
    }
    // Checked after accepting, so a surplus client is disconnected at once instead of waiting in
    // the listen queue. With a cap of 2 and two open connections, the third is closed and
    // accepting goes on.
    if (self->connections >= self->options.max_connections) {
      beast::error_code close_ec;
      socket.close(close_ec);
    } else {
      // start() calls shared_from_this(), so the session must be owned by a shared_ptr. The
      // temporary one here is enough, as the read handler takes its own.
      guarded([&] { std::make_shared<HttpSession>(self, std::move(socket))->start(); }, [] {});
    }
    self->accept();
  });
}

void BridgeServer::Impl::deliver(const std::string& frame) {
  // send() only queues and starts asynchronous writes, whose handlers never run inside the call,
  // so drop() cannot change the set during this loop.
  for (const auto& stream : streams) stream->send(frame);
}

BridgeServer::BridgeServer(net::io_context& io, app::Dispatcher& dispatcher, app::AppHandle& app,
                           BridgeServerOptions options)
    : impl_(std::make_shared<Impl>(io, dispatcher, app, std::move(options))) {}

// Does not stop the server: the pending accept holds Impl, and listening goes on while the loop
// runs. Call stop() first.
BridgeServer::~BridgeServer() = default;

// Runs on the caller's thread and only arms the first accept; nothing is served until the
// io_context runs. Each step is skipped once one has failed, so the error reported is the first.
Result<uint16_t> BridgeServer::start() {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    return make_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " +
                      ec.message());
  // Read back from the socket because port 0 lets the system choose a free one.
  const uint16_t port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  return port;
}

// May be called from another thread: the frame is built here and only its delivery runs on the
// loop. The payload must be a single line, since a line break would end the data field; the blank
// line at the end completes the event.
void BridgeServer::publish(std::string_view event, std::string payload_json) {
  std::string frame =
      "event: " + std::string(event) + "\ndata: " + std::move(payload_json) + "\n\n";
  net::post(impl_->io, [impl = impl_, frame = std::move(frame)] { impl->deliver(frame); });
}

void BridgeServer::stop() {
  net::post(impl_->io, [impl = impl_] {
    impl->stopped = true;
    beast::error_code ec;
    impl->acceptor.close(ec);
    auto streams = impl->streams;
    // Closing makes the pending reads and writes fail. Their handlers run later and call drop(),
    // whose erase then finds the set already empty.
    for (const auto& s : streams) s->close();
    impl->streams.clear();
  });
}

}  // namespace palimar::uihost
