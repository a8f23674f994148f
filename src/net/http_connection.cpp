#include "net/http_connection.h"

#include <array>
#include <cstdio>
#include <span>

#include "common/ascii_case.h"

namespace palimar::net {

void log_connection_failure(std::string_view what) {
  std::fprintf(stderr, "palimar http server: a connection failed and was closed: %.*s\n",
               static_cast<int>(what.size()), what.data());
}

namespace {

// Writes the handler's answer: a known length as is, an unknown one in chunks on
// HTTP/1.1 (each piece leaves as soon as it is written) and close-delimited on 1.0.
// The status line and headers go out together with the first piece of the body, and
// a last piece together with the end, so a small answer costs the agent one read.
class StreamWriter final : public HttpResponseWriter {
 public:
  StreamWriter(FdStream& stream, std::chrono::milliseconds io_timeout, unsigned version,
               bool keep_alive, bool head_only, const http::basic_parser<true>* parser = nullptr)
      : stream_(stream),
        io_timeout_(io_timeout),
        version_(version),
        keep_alive_(keep_alive),
        head_only_(head_only),
        parser_(parser) {}

  bool add_header(std::string_view name, std::string_view value) override {
    if (started_ || name.empty()) return false;
    for (char c : name)
      if (c <= ' ' || c >= 0x7f || c == ':') return false;
    for (char c : value)
      if ((c < ' ' && c != '\t') || c == 0x7f) return false;
    extra_headers_.append(name.data(), name.size());
    extra_headers_ += ": ";
    extra_headers_.append(value.data(), value.size());
    extra_headers_ += "\r\n";
    return true;
  }

  bool start(uint16_t status, std::string_view content_type,
             std::optional<size_t> length) override {
    if (started_) return false;
    started_ = true;
    // A body the handler left unread cannot be told apart from the next request.
    if (parser_ && !parser_->is_done()) keep_alive_ = false;
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    pending_head_.reserve(128 + content_type.size());
    pending_head_ = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    pending_head_ += std::to_string(status);
    pending_head_ += ' ';
    pending_head_.append(reason.data(), reason.size());
    pending_head_ += "\r\n";
    // These answers never carry a body, so they carry none of its headers either.
    const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodiless) {
      pending_head_ += "Content-Type: ";
      pending_head_ += content_type;
      pending_head_ += "\r\n";
    }
    pending_head_ += extra_headers_;
    if (bodiless) {
      head_only_ = true;
    } else if (length) {
      pending_head_ += "Content-Length: " + std::to_string(*length) + "\r\n";
    } else if (version_ >= 11) {
      chunked_ = true;
      pending_head_ += "Transfer-Encoding: chunked\r\n";
    } else {
      keep_alive_ = false;  // the end of the body is the end of the connection
    }
    if (version_ >= 11 && !keep_alive_) pending_head_ += "Connection: close\r\n";
    if (version_ < 11 && keep_alive_) pending_head_ += "Connection: keep-alive\r\n";
    pending_head_ += "\r\n";
    return true;
  }

  bool write(std::string_view bytes) override {
    if (head_only_ || bytes.empty()) return ok_;
    return send(bytes, false);
  }

  bool write_last(std::string_view bytes) override {
    if (!send(head_only_ ? std::string_view() : bytes, true)) return false;
    finished_ = true;
    return true;
  }

  bool finish() override {
    if (!send({}, true)) return false;
    finished_ = true;
    return true;
  }

  bool still_connected() override {
    pollfd p{};
    p.fd = stream_.fd();
    p.events = POLLRDHUP;
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
  }

  bool reusable() const { return ok_ && finished_ && keep_alive_; }

 private:
  // One write: the pending head, the piece in its framing and, for the last one, the end.
  bool send(std::string_view bytes, bool last) {
    if (!ok_) return false;
    std::array<net::const_buffer, 4> out;
    size_t n = 0;
    if (!pending_head_.empty()) out[n++] = net::buffer(pending_head_);
    char size_line[24];
    if (!bytes.empty()) {
      if (chunked_) {
        const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
        out[n++] = net::buffer(size_line, static_cast<size_t>(len));
      }
      out[n++] = net::buffer(bytes.data(), bytes.size());
    }
    std::string_view tail;
    if (chunked_ && !bytes.empty())
      tail = last && !head_only_ ? std::string_view("\r\n0\r\n\r\n") : "\r\n";
    else if (chunked_ && last && !head_only_)
      tail = "0\r\n\r\n";
    if (!tail.empty()) out[n++] = net::buffer(tail.data(), tail.size());
    if (n == 0) return true;
    beast::error_code ec;
    stream_.expires_after(io_timeout_);
    net::write(stream_, std::span<const net::const_buffer>(out.data(), n), ec);
    ok_ = !ec;
    pending_head_.clear();
    return ok_;
  }

  FdStream& stream_;
  std::chrono::milliseconds io_timeout_;
  unsigned version_;
  bool keep_alive_;
  bool head_only_;
  bool started_ = false;
  bool chunked_ = false;
  bool ok_ = true;
  bool finished_ = false;
  const http::basic_parser<true>* parser_;
  std::string extra_headers_;
  std::string pending_head_;
};

}  // namespace

void refuse(tcp::socket& socket, std::string_view body) {
  std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer.append(body.data(), body.size());
  (void)::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

void Connection::drain_and_close(FdStream& stream) {
  // Closing with unread request bytes would reset the connection and could destroy the
  // answer before the client reads it; take in (and drop) what is still coming for a
  // short while first.
  ::shutdown(stream.fd(), SHUT_WR);
  std::array<char, 65536> sink;
  stream.expires_after(std::chrono::seconds(2));
  beast::error_code ec;
  size_t dropped = 0;
  while (!ec && dropped < (64u << 20)) dropped += stream.read_some(net::buffer(sink), ec);
}

bool Connection::write_simple(unsigned status, std::string_view body, FdStream& stream) {
  StreamWriter writer(stream, server_->options.io_timeout, 11, false, false);
  writer.start(static_cast<uint16_t>(status), "application/json", body.size());
  if (!writer.write_last(body)) return false;
  drain_and_close(stream);
  return false;
}

namespace {

constexpr std::string_view kTooLarge = R"({"error":"request body too large"})";

// The streamed body of one request: each read takes what the parser has so far, waiting
// at most the body deadline for more.
class ParserBodyReader final : public HttpBodyReader {
 public:
  ParserBodyReader(FdStream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                   std::chrono::milliseconds timeout, bool send_continue)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        timeout_(timeout),
        send_continue_(send_continue) {}

  Read read(std::string& out) override {
    if (failed_) return Read::kFailed;
    if (too_large_) return Read::kTooLarge;
    if (!parser_.request.body.empty()) return hand_over(out);
    if (parser_.is_done()) return Read::kEnd;
    beast::error_code ec;
    if (send_continue_) {
      send_continue_ = false;
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(timeout_);
      net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return fail();
    }
    while (parser_.request.body.empty() && !parser_.is_done()) {
      stream_.expires_after(timeout_);
      http::read_some(stream_, buffer_, parser_, ec);
      if (ec == http::error::body_limit) {
        too_large_ = true;
        return Read::kTooLarge;
      }
      if (ec) return fail();
    }
    if (!parser_.request.body.empty()) return hand_over(out);
    return Read::kEnd;
  }

 private:
  Read hand_over(std::string& out) {
    out.append(parser_.request.body);
    parser_.request.body.clear();
    return Read::kData;
  }
  Read fail() {
    failed_ = true;
    return Read::kFailed;
  }

  FdStream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::chrono::milliseconds timeout_;
  bool send_continue_;
  bool failed_ = false;
  bool too_large_ = false;
};

class NotFoundHandler final : public HttpHandler {
 public:
  bool handle(IncomingRequest&, HttpBodyReader*, HttpResponseWriter& writer) override {
    constexpr std::string_view kBody = R"({"error":"not found"})";
    return writer.start(404, "application/json", kBody.size()) && writer.write_last(kBody);
  }
};

// A declared length above the limit: a decimal number (an optional "+") within 64 bits.
bool declared_length_above(const HttpHeaderList& headers, size_t limit) {
  auto v = find_http_header(headers, "content-length");
  if (!v) return false;
  std::string_view text = *v;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return false;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(n, 10ull, &n) ||
        __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
      return false;
  }
  return n > limit;
}

}  // namespace

bool Connection::serve_one() {
  const HttpServerOptions& o = server_->options;
  FdStream stream(socket_.native_handle());
  beast::error_code ec;
  std::unique_ptr<RequestParser> owned = std::move(head_);
  if (!owned) {
    owned = std::make_unique<RequestParser>(o.max_field_bytes);
    owned->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(o.max_header_bytes, UINT32_MAX)));
    // The handler sets the body's own limit once it has seen the head (counted by the
    // parser's callbacks). Beast's own limit is lifted with a number: an empty optional
    // compares below every length there.
    owned->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(o.header_timeout.count() > 0 ? o.header_timeout : o.idle_timeout);
    http::read_header(stream, buffer_, *owned, ec);
    if (ec == http::error::header_limit)
      head_too_large_ = true;
    else if (ec)
      return false;  // closed, too slow, or not HTTP
  }
  RequestParser& parser = *owned;
  if (head_too_large_) {
    head_too_large_ = false;
    return write_simple(431, R"({"error":"request header too large"})", stream);
  }
  parser.request.peer = peer_;

  HttpHandler* handler = o.handler.get();
  NotFoundHandler not_found;
  if (!handler) handler = &not_found;
  const HttpBodyPlan plan = handler->plan_body(parser.request);
  parser.own_body_limit = plan.limit.value_or(o.max_body_bytes);
  // A declared length above the limit is refused before any of the body is read.
  if (declared_length_above(parser.request.headers, parser.own_body_limit) ||
      (parser.content_length() && *parser.content_length() > parser.own_body_limit))
    return write_simple(413, kTooLarge, stream);

  bool expects_continue = false;
  if (!parser.is_done()) {
    if (auto expect = find_http_header(parser.request.headers, "expect");
        expect && common::equals_ascii_ci(*expect, "100-continue"))
      expects_continue = true;
  }

  std::optional<ParserBodyReader> reader;
  if (plan.streamed) {
    parser.reserve_body = false;
    reader.emplace(stream, buffer_, parser, o.io_timeout, expects_continue);
  } else if (!parser.is_done()) {
    if (expects_continue) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(o.io_timeout);
      net::write(stream, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return false;
    }
    while (!parser.is_done()) {
      stream.expires_after(o.io_timeout);
      http::read_some(stream, buffer_, parser, ec);
      if (ec == http::error::body_limit) return write_simple(413, kTooLarge, stream);
      if (ec) return false;
    }
  }

  const bool keep_alive = parser.keep_alive();
  StreamWriter writer(stream, o.io_timeout, parser.version, keep_alive,
                      parser.verb == http::verb::head, &parser);
  const bool completed = handler->handle(parser.request, reader ? &*reader : nullptr, writer);
  if (o.on_request_done) o.on_request_done();
  if (!parser.is_done()) {
    drain_and_close(stream);
    return false;
  }
  return completed && writer.reusable();
}

}  // namespace palimar::net
