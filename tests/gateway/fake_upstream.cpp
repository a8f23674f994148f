#include "fake_upstream.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <stdexcept>

#include "support/test_listener.h"

namespace palimar::gateway::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

bool iequal(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

std::optional<std::string> find_in(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

template <class Stream>
void serve_connection(Stream& stream, const FakeUpstream::Script& script, std::mutex& mutex,
                      std::vector<RecordedRequest>& records) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1024ull * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    auto req = parser.release();
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    for (const auto& f : req)
      rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    rec.body = req.body();
    {
      std::lock_guard lock(mutex);
      records.push_back(rec);
    }
    const ScriptedAnswer answer = script(rec);
    if (answer.drop) return;
    if (!answer.raw.empty()) {
      net::write(stream, net::buffer(answer.raw), ec);
      return;
    }
    const bool head_only = req.method() == http::verb::head;
    if (answer.chunks.empty()) {
      http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
      if (answer.content_type) res.set(http::field::content_type, *answer.content_type);
      for (const auto& [n, v] : answer.headers) res.insert(n, v);
      res.body() = answer.body;
      res.prepare_payload();
      if (head_only) res.body().clear();
      res.keep_alive(req.keep_alive());
      if (head_only) {
        http::response_serializer<http::string_body> sr{res};
        http::write_header(stream, sr, ec);
      } else {
        http::write(stream, res, ec);
      }
      if (ec) return;
      continue;
    }
    http::response<http::empty_body> res{static_cast<http::status>(answer.status), 11};
    if (answer.content_type) res.set(http::field::content_type, *answer.content_type);
    for (const auto& [n, v] : answer.headers) res.insert(n, v);
    res.chunked(true);
    res.keep_alive(req.keep_alive());
    http::response_serializer<http::empty_body> sr{res};
    http::write_header(stream, sr, ec);
    if (ec) return;
    for (const ScriptedChunk& chunk : answer.chunks) {
      if (chunk.wait_before) chunk.wait_before->wait();
      net::write(stream, http::make_chunk(net::buffer(chunk.data)), ec);
      if (chunk.opened_after) chunk.opened_after->open();
      if (ec) return;
    }
    if (answer.cut_off) return;
    net::write(stream, http::make_chunk_last(), ec);
    if (ec) return;
  }
}

}  // namespace

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

bool Gate::wait(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return open_; });
}

bool Gate::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_in(headers, name);
}
std::optional<std::string> ClientAnswer::header(std::string_view name) const {
  return find_in(headers, name);
}

struct FakeUpstream::Impl {
  Script script;
  std::mutex mutex;
  std::vector<RecordedRequest> records;
  // Last, so its connections end before what they use.
  std::unique_ptr<::palimar::testing::TestListener> listener;
};

FakeUpstream::FakeUpstream(Script script, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  using ::palimar::testing::TestListener;
  Impl& impl = *impl_;
  impl_->listener = std::make_unique<TestListener>(
      TestListener::Serve{[&impl](TestListener::Socket& s) {
                            serve_connection(s, impl.script, impl.mutex, impl.records);
                          },
                          [&impl](TestListener::TlsStream& s) {
                            serve_connection(s, impl.script, impl.mutex, impl.records);
                          }},
      std::move(tls), TestListener::Options{.backlog = 1024, .no_delay = true});
  port_ = impl_->listener->port();
}

FakeUpstream::~FakeUpstream() { impl_->listener->stop(); }

std::string FakeUpstream::origin() const { return impl_->listener->origin(); }

size_t FakeUpstream::connections() { return impl_->listener->connections(); }

std::vector<RecordedRequest> FakeUpstream::requests() {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// ---- the client ----

struct TestClient::Impl {
  net::io_context ioc;
  beast::tcp_stream stream{ioc};
  std::optional<ssl::context> tls_context;
  std::optional<ssl::stream<beast::tcp_stream&>> tls;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;

  template <class Start>
  beast::error_code run(Start&& start) {
    beast::error_code result = net::error::timed_out;
    stream.expires_after(std::chrono::seconds(30));
    start([&result](beast::error_code ec, std::size_t = 0) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
  }

  // The stream requests and answers travel on: the TLS layer when there is one.
  template <class Op>
  auto on_stream(Op&& op) {
    if (tls) return op(*tls);
    return op(stream);
  }

  void connect(uint16_t port) {
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    auto ec =
        run([&](auto h) { stream.async_connect(endpoint, [h](beast::error_code e) { h(e, 0); }); });
    if (ec) throw std::runtime_error("connect failed: " + ec.message());
    stream.socket().set_option(tcp::no_delay(true), ec);
  }
};

TestClient::TestClient(uint16_t port) : impl_(std::make_unique<Impl>()) { impl_->connect(port); }

TestClient::TestClient(uint16_t port, const std::string& trust_anchor_pem)
    : impl_(std::make_unique<Impl>()) {
  impl_->connect(port);
  impl_->tls_context.emplace(ssl::context::tls_client);
  impl_->tls_context->add_certificate_authority(net::buffer(trust_anchor_pem));
  impl_->tls_context->set_verify_mode(ssl::verify_peer);
  impl_->tls.emplace(impl_->stream, *impl_->tls_context);
  impl_->tls->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  auto ec = impl_->run([&](auto h) {
    impl_->tls->async_handshake(ssl::stream_base::client, [h](beast::error_code e) { h(e, 0); });
  });
  if (ec) throw std::runtime_error("TLS handshake failed: " + ec.message());
}

TestClient::~TestClient() = default;

void TestClient::send(const ClientRequest& request) {
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [n, v] : request.headers) req.insert(n, v);
  req.body() = request.body;
  if (request.chunked) {
    req.chunked(true);
  } else if (req.find(http::field::content_length) == req.end() &&
             (!request.body.empty() || request.method == "POST")) {
    req.prepare_payload();
  }
  auto ec = impl_->on_stream(
      [&](auto& s) { return impl_->run([&](auto h) { http::async_write(s, req, h); }); });
  if (ec) throw std::runtime_error("send failed: " + ec.message());
}

void TestClient::send_raw(std::string_view bytes) {
  auto ec = impl_->on_stream([&](auto& s) {
    return impl_->run(
        [&](auto h) { net::async_write(s, net::buffer(bytes.data(), bytes.size()), h); });
  });
  if (ec) throw std::runtime_error("send failed: " + ec.message());
}

ClientAnswer TestClient::read_head() {
  impl_->parser.emplace();
  impl_->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  auto ec = impl_->on_stream([&](auto& s) {
    return impl_->run(
        [&](auto h) { http::async_read_header(s, impl_->buffer, *impl_->parser, h); });
  });
  ClientAnswer answer;
  if (ec) {
    answer.body = "read failed: " + ec.message();
    return answer;
  }
  const auto& res = impl_->parser->get();
  answer.status = res.result_int();
  for (const auto& f : res)
    answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  answer.complete = impl_->parser->is_done();
  return answer;
}

bool TestClient::read_until(ClientAnswer& answer, std::string_view needle) {
  auto& p = *impl_->parser;
  size_t searched = 0;  // only new text is searched, so long bodies stay linear
  while (answer.body.find(needle, searched) == std::string::npos) {
    searched = answer.body.size() > needle.size() ? answer.body.size() - needle.size() : 0;
    if (p.is_done()) {
      answer.complete = true;
      return false;
    }
    char piece[65536];
    p.get().body().data = piece;
    p.get().body().size = sizeof piece;
    auto ec = impl_->on_stream([&](auto& s) {
      return impl_->run([&](auto h) { http::async_read_some(s, impl_->buffer, p, h); });
    });
    answer.body.append(piece, sizeof piece - p.get().body().size);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return false;
  }
  answer.complete = p.is_done();
  return true;
}

void TestClient::read_to_end(ClientAnswer& answer) {
  read_until(answer, std::string_view("\0\xff never\0", 9));
  answer.complete = impl_->parser->is_done();
}

bool TestClient::closed_by_server() {
  char byte;
  auto ec = impl_->on_stream([&](auto& s) {
    return impl_->run([&](auto h) { s.async_read_some(net::buffer(&byte, 1), h); });
  });
  return ec == net::error::eof || ec == net::error::connection_reset;
}

void TestClient::close() {
  beast::error_code ec;
  impl_->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  impl_->stream.close();
}

std::vector<std::string> numbered_stream(int n) {
  const std::string id = std::to_string(n);
  std::vector<std::string> events;
  events.push_back("data: {\"model\":\"m" + id + "\"}\n\n");
  for (int i = 0; i < 20; ++i) {
    events.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"" + id + "/" +
                     std::to_string(i) + " " + std::string(200, static_cast<char>('a' + i)) +
                     "\"}}]}\n\n");
  }
  events.push_back("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":" + id +
                   ",\"completion_tokens\":1}}\n\ndata: [DONE]\n\n");
  return events;
}

ClientAnswer http_call(uint16_t port, const ClientRequest& request) {
  TestClient client(port);
  client.send(request);
  ClientAnswer answer = client.read_head();
  if (answer.status != 0 && !answer.complete) client.read_to_end(answer);
  return answer;
}

}  // namespace palimar::gateway::testing
