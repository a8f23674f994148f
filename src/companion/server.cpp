#include "companion/server.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "common/ascii_case.h"
#include "common/named_thread.h"
#include "companion/companion.h"
#include "companion/transfer.h"
#include "store/config.h"
#include "store/ledger.h"

namespace palimar::companion {
namespace {

constexpr size_t kMaxInFlight = 48;
constexpr size_t kUploadBodyLimit = 50331648;
constexpr size_t kBodyLimit = 2097152;
constexpr std::string_view kPrefix = "/companion/v1/";
constexpr std::string_view kBusy = R"({"error":"companion is busy, retry shortly"})";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

void send_plain(net::HttpResponseWriter& writer, uint16_t status, std::string_view body) {
  writer.add_header("cache-control", "no-store");
  if (writer.start(status, "application/json; charset=utf-8", body.size())) writer.write_last(body);
}

class CompanionHandler final : public net::HttpHandler {
 public:
  CompanionHandler(Companion& companion, std::shared_ptr<CompanionDelegate> desktop,
                   std::shared_ptr<CompanionServer::RequestGate> gate)
      : companion_(companion), desktop_(std::move(desktop)), gate_(std::move(gate)) {}

  net::HttpBodyPlan plan_body(const net::IncomingRequest& head) override {
    // Every body is read here, after the checks that need only the head.
    const std::string_view path = path_of(head.target);
    // The raw upload answers its own limit, after it has taken the ticket.
    if (path == "/companion/v1/upload/raw") return {std::numeric_limits<size_t>::max(), true};
    return {path == "/companion/v1/upload" ? kUploadBodyLimit : kBodyLimit, true};
  }

  bool handle(net::IncomingRequest& request, net::HttpBodyReader* body,
              net::HttpResponseWriter& writer) override {
    // A request that slipped in while the server stops is not served: the companion it
    // would act on may be gone once the stop returns.
    if (!gate_->enter()) {
      send_plain(writer, 503, kBusy);
      return true;
    }
    struct Leave {
      CompanionServer::RequestGate& gate;
      ~Leave() { gate.leave(); }
    } leave{*gate_};
    return serve(request, body, writer);
  }

 private:
  bool serve(net::IncomingRequest& request, net::HttpBodyReader* body,
             net::HttpResponseWriter& writer) {
    const std::string path(path_of(request.target));
    if (request.method == "GET" && path == "/companion/v1/health") {
      OrderedJson reply;
      reply["lan"] = store::load_config().companion_lan;
      reply["ok"] = true;
      reply["service"] = "palimar-companion";
      reply["version"] = PALIMAR_VERSION;
      send_plain(writer, 200, common::dump_json(reply));
      return true;
    }
    if (request.method == "OPTIONS") {
      if (writer.start(204, "", 0)) writer.finish();
      return true;
    }
    const auto peer_refused = companion_.limiter().check(request.peer);
    const bool raw = (request.method == "GET" && path == "/companion/v1/file/raw") ||
                     (request.method == "POST" && path == "/companion/v1/upload/raw");
    if (peer_refused && raw) {
      send_plain(writer, peer_refused->status, peer_refused->body);
      return true;
    }
    if (request.method == "GET" && path == "/companion/v1/file/raw")
      return serve_file_raw(companion_, request, writer);
    if (request.method == "POST" && path == "/companion/v1/upload/raw") {
      serve_upload_raw(companion_, request, body, writer);
      return true;
    }
    // The head alone decides most refusals, so a stranger's large body is never read.
    auto head = check_request_head(companion_, request, path, peer_refused.has_value());
    if (auto* refused = std::get_if<AuthRefusal>(&head)) {
      send_plain(writer, refused->status, refused->body);
      return true;
    }
    HeadCheck& checked = std::get<HeadCheck>(head);
    std::string bytes;
    if (body) {
      for (;;) {
        const auto r = body->read(bytes);
        if (r == net::HttpBodyReader::Read::kData) continue;
        if (r == net::HttpBodyReader::Read::kEnd) break;
        if (r == net::HttpBodyReader::Read::kTooLarge) {
          send_plain(writer, 413, R"({"error":"request body too large"})");
        } else {
          send_plain(writer, 400, R"({"error":"cannot read body"})");
        }
        return true;
      }
    }
    if (auto refused = check_request_body(companion_, request, path, checked, bytes)) {
      send_plain(writer, refused->status, refused->body);
      return true;
    }
    Json value = Json::object();
    if (!bytes.empty()) {
      auto plain = decrypt_request_body(checked.auth.secret, checked.auth.nonce, bytes);
      if (!plain) {
        send_companion_json(writer, request.method, 400, &checked.auth,
                            OrderedJson{{"error", "cannot decrypt request body"}});
        return true;
      }
      auto parsed = common::parse_json(*plain);
      if (parsed && parsed->is_object()) value = std::move(*parsed);
    }
    route_companion_api(companion_, *desktop_, writer, request, path, checked.auth, value);
    return true;
  }

 private:
  Companion& companion_;
  const std::shared_ptr<CompanionDelegate> desktop_;
  const std::shared_ptr<CompanionServer::RequestGate> gate_;
};

}  // namespace

void send_companion_json(net::HttpResponseWriter& writer, std::string_view method, uint16_t status,
                         const DeviceAuth* auth, const OrderedJson& value) {
  if (status == 200 && common::equals_ascii_ci(method, "POST")) store::bump_change_counter();
  const std::string text = common::dump_json(value);
  if (!auth) return send_plain(writer, status, text);
  auto sealed = encrypt_reply(auth->secret, text);
  if (!sealed) return send_plain(writer, status, R"({"error":"response encryption failed"})");
  writer.add_header("x-pm-res-nonce", sealed->res_nonce);
  writer.add_header("x-pm-res-enc", "aes-gcm-256");
  send_plain(writer, status, sealed->body);
}

bool CompanionServer::RequestGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void CompanionServer::RequestGate::leave() {
  std::lock_guard lock(mutex_);
  if (--inside_ == 0) done_.notify_all();
}

void CompanionServer::RequestGate::close_and_wait() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  done_.wait(lock, [this] { return inside_ == 0; });
}

CompanionServer::~CompanionServer() { stop(); }

Result<uint16_t> CompanionServer::start(uint16_t port, bool lan,
                                        std::shared_ptr<CompanionDelegate> desktop) {
  {
    std::lock_guard lock(slot_mutex_);
    if (running_ && slot_) return port_.load();
  }
  // Outside the slot's lock: the keyring may wait for the user to unlock it, and a stop
  // must not wait for that.
  owner_.secrets().migrate();
  std::unique_lock lock(slot_mutex_);
  if (running_ && slot_) return port_.load();
  auto gate = std::make_shared<RequestGate>();
  net::HttpServerOptions options;
  options.handler = std::make_shared<CompanionHandler>(owner_, std::move(desktop), gate);
  options.bind_address = lan ? "0.0.0.0" : "127.0.0.1";
  options.max_in_flight = kMaxInFlight;
  options.max_workers = kMaxInFlight;
  options.max_body_bytes = kUploadBodyLimit;
  options.busy_body = R"({"error":"companion is busy, retry shortly"})";
  // A phone on a slow network still sends a head within seconds; one that stalls holds
  // a request thread no longer than this.
  options.header_timeout = std::chrono::seconds(15);
  // Heads are read without a request thread, so strangers that send theirs slowly cannot
  // take the threads a paired phone needs; relayed requests all come from 127.0.0.1, so
  // the per-peer cap makes room by the oldest rather than refusing the newest.
  options.read_heads_async = true;
  options.max_waiting_per_peer = 32;
  options.max_connections = 512;
  options.keep_alive_linger = std::chrono::microseconds(0);
  options.io_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(30);
  std::string last_error;
  for (uint32_t p = port; p < static_cast<uint32_t>(port) + 4 && p <= 65534; ++p) {
    auto bound = net::HttpServer::listen(static_cast<uint16_t>(p), options);
    if (!bound) {
      last_error = bound.error();
      continue;
    }
    std::shared_ptr<net::HttpServer> server = *bound;
    port_ = server->port();
    stopping_ = false;
    running_ = true;
    {
      std::lock_guard store_lock(device_store_lock());
      DeviceStore s = load_device_store();
      // Rewritten only when it changes: the data directory's watcher reports every write,
      // and each report makes both windows load their whole snapshot again.
      const bool secrets_to_move = std::any_of(s.devices.begin(), s.devices.end(),
                                               [](const Device& d) { return !d.secret.empty(); });
      if (s.port != server->port() || s.lan != lan || secrets_to_move) {
        s.port = server->port();
        s.lan = lan;
        (void)owner_.secrets().save(s);
      }
    }
    std::thread old = std::move(loop_);
    slot_ = server;
    gate_ = gate;
    loop_ = common::spawn_named_thread("companion-accept", [server] { server->run_accept_loop(); });
    lock.unlock();
    if (old.joinable()) old.join();
    return port_.load();
  }
  return make_error("启动手机伴侣服务失败：" + last_error);
}

void CompanionServer::stop() {
  std::shared_ptr<net::HttpServer> server;
  std::shared_ptr<RequestGate> gate;
  std::thread loop;
  {
    std::lock_guard lock(slot_mutex_);
    running_ = false;
    server = std::move(slot_);
    gate = std::move(gate_);
    loop = std::move(loop_);
  }
  // Wakes the change feeds that wait, so the requests below end within a moment.
  stopping_ = true;
  if (server) server->unblock();
  if (loop.joinable()) loop.join();
  if (gate) gate->close_and_wait();
}

}  // namespace palimar::companion
