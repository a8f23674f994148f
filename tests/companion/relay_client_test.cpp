// The relay client against a relay server of the test's own on 127.0.0.1: plain and TLS
// (with a CA made at run time), requests answered through the companion and at once,
// the pauses between attempts, redirects, and a restart that retires the old thread.
#include "companion/relay_client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/base64.h"
#include "common/json.h"
#include "companion/companion.h"
#include "companion/recorded_details.h"
#include "companion/remote_relay.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace palimar::companion {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// One WebSocket peer as the relay server's script sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // The next message and whether it was text; none when the connection has ended.
  virtual std::optional<std::pair<std::string, bool>> read() = 0;
  // Scripts call through Peer&, so the default argument that counts is this one; the override
  // declares none.
  virtual void write(const std::string& text, bool binary = false) = 0;
  virtual void close() = 0;
};

// Gives plain and TLS streams the same face, so one script runs over either. It keeps a reference
// and owns nothing: the stream must outlive it, as it does in accept_and_run, where the peer lives
// only for the script's run.
template <class Ws>
class WsPeer final : public Peer {
 public:
  explicit WsPeer(Ws& ws) : ws_(ws) {}
  std::optional<std::pair<std::string, bool>> read() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    // A close from the client and a broken connection both end up here, so scripts need one check
    // for "no more messages".
    if (ec) return std::nullopt;
    return std::pair{beast::buffers_to_string(buffer.data()), ws_.got_text()};
  }
  void write(const std::string& text, bool binary) override {
    // The message type is a setting that stays on the stream, so it is set before every write;
    // otherwise a text message after a binary one would go out as binary.
    ws_.binary(binary);
    beast::error_code ec;
    // The error is dropped on purpose of the interface: write returns nothing, and a script learns
    // that the connection is gone from its next read().
    ws_.write(net::buffer(text), ec);
  }
  void close() override {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  Ws& ws_;
};

// Serves connections one after another, each by the script for its number (the last
// script serves every later one). A raw script gets the socket before any handshake.
class LoopbackRelay {
 public:
  using Script = std::function<void(Peer&)>;
  using Raw = std::function<void(tcp::socket&)>;
  // One connection's behaviour. When raw is set it wins and ws is ignored, so tests write {script,
  // {}} or {{}, raw}. With both empty the handshake is still completed and the connection then
  // ends.
  struct Step {
    Script ws;
    Raw raw;
  };

  // The list of steps must not be empty, because serve() indexes with size() - 1. Port 0 lets the
  // system choose a free port, and the acceptor already listens when the constructor returns, so a
  // client may connect before the thread reaches accept.
  explicit LoopbackRelay(std::vector<Step> steps,
                         const palimar::testing::ServerIdentity* identity = nullptr)
      : steps_(std::move(steps)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    // The TLS context is complete before the thread starts, which is why serve() can use it
    // without a lock. OpenSSL parses the PEM texts into its own objects here, so the identity is
    // not needed after construction.
    if (identity) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(net::buffer(identity->cert_pem));
      tls_->use_private_key(net::buffer(identity->key_pem), ssl::context::pem);
    }
    // Started in the body, not in the initializer list: stop_, accepted_ and mutex_ are declared
    // after thread_, and serve() uses them at once.
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the wake-up connection, so the accept it releases sees stop_ and
  // returns without counting the connection. A script still running is waited for by join, so
  // whatever it captured by reference must be declared before the relay.
  ~LoopbackRelay() {
    stop_ = true;
    beast::error_code ec;
    tcp::socket wake(io_);
    wake.connect({net::ip::make_address("127.0.0.1"), port()}, ec);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_.load(); }
  // Holds one entry for each upgrade request that was read. Connections answered by a raw script,
  // or lost in the TLS handshake, are counted by accepted() but leave no target.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string server_name() const {
    std::lock_guard lock(mutex_);
    return server_name_;
  }

 private:
  // One thread does all the work, so a second client waits in the listen queue until the current
  // script returns.
  void serve() {
    while (!stop_) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      // A script that waits on a client that never comes must not hang the suite.
      timeval limit{10, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // The old value of the counter picks the step, capped at the last one: with two steps,
      // connections 0, 1 and 2 get steps 0, 1 and 1.
      const Step& step = steps_[std::min<size_t>(accepted_++, steps_.size() - 1)];
      if (step.raw) {
        step.raw(socket);
        continue;
      }
      if (tls_) {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls_);
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        // A client that rejects the certificate ends up here. The relay just goes on to the next
        // connection, so one relay can serve a series of refused attempts.
        if (ec) continue;
        if (const char* sni =
                SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
          std::lock_guard lock(mutex_);
          server_name_ = sni;
        }
        accept_and_run(ws, step.ws);
      } else {
        websocket::stream<tcp::socket> ws(std::move(socket));
        accept_and_run(ws, step.ws);
      }
    }
  }

  // Reads the upgrade request itself instead of leaving that to the stream, because the target
  // must be recorded. That happens before the handshake is answered, so a client whose connect has
  // succeeded can rely on targets() holding its path.
  template <class Ws>
  void accept_and_run(Ws& ws, const Script& script) {
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    beast::error_code ec;
    http::read(ws.next_layer(), buffer, request, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      targets_.emplace_back(request.target());
    }
    ws.accept(request, ec);
    if (ec) return;
    WsPeer<Ws> peer(ws);
    if (script) script(peer);
  }

  std::vector<Step> steps_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> tls_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::string server_name_;
};

// Reads the request before answering, since closing a socket with unread input can reset the
// connection and lose the response on its way to the client.
void answer_raw(tcp::socket& socket, const std::string& response) {
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  beast::error_code ec;
  http::read(socket, buffer, request, ec);
  net::write(socket, net::buffer(response), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

using Details = testing::RecordedDetails;

// Members are destroyed in reverse order, so companion goes first, while the detail recorders that
// its relay threads write to still exist. Keep it declared last.
class RelayClient : public ::testing::Test {
 protected:
  void SetUp() override { home.data_dir(); }
  // Stopping and then waiting makes sure no relay thread outlives the test. The server goes last,
  // because frames in progress may still be answered through it.
  void TearDown() override {
    companion.remote_relay().stop();
    EXPECT_TRUE(companion.remote_relay().wait_for_threads(10s));
    companion.server().stop();
  }
  RelayClientOptions fast() {
    RelayClientOptions o;
    // Pauses are counted in steps, while the status text goes on speaking of seconds. The pauses
    // 2, 4, 8, 16 and 30 make 60 steps, which take about 300 ms here and would overrun the 10
    // seconds of wait_for at one second a step.
    o.step = 5ms;
    o.connect_timeout = 2s;
    o.handshake_timeout = 5s;
    o.observe_detail = details.observer();
    return o;
  }
  // Builds the room address as a user would give it, with http or https. The client turns it into
  // a WebSocket address and appends "/socket", as the recorded targets show.
  std::string room(uint16_t port, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/v1/room/r1/k1";
  }

  palimar::testing::TempHome home;
  Details details;
  Details other;  // a second connection's, kept here so it outlives every thread
  Companion companion;
};

// The acceptor is closed on return, so nothing listens on the port any more and a connection to it
// is refused at once.
uint16_t closed_port() {
  net::io_context io;
  tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Five messages go out and three answers are expected. The "[]" and the bytes that are not UTF-8
// get none; "t" and "b" reach the health path, "b" even though it came as binary and without a
// method; "x" lies outside the companion's paths and gets 403.
TEST_F(RelayClient, FramesAreAnsweredThroughTheCompanionAsTextMessages) {
  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  std::vector<std::pair<std::string, bool>> answers;
  LoopbackRelay relay({{[&](Peer& peer) {
                          peer.write(R"({"id":"t","method":"GET","path":"/companion/v1/health"})");
                          peer.write("[]");
                          peer.write(std::string("\xff\xfe", 2), true);
                          peer.write(R"({"id":"b","path":"/companion/v1/health"})", true);
                          peer.write(R"({"id":"x","path":"/elsewhere"})");
                          for (int i = 0; i < 3; ++i) {
                            auto m = peer.read();
                            if (!m) return;
                            answers.push_back(*m);
                          }
                          peer.close();
                        },
                        {}},
                       {[](Peer& peer) { peer.close(); }, {}}});
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port()), fast()));
  // The second detail can only follow the script's close, which comes after its last read, so
  // answers is complete when it is examined below.
  const auto seen = details.wait_for(2);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "公共中继已连接");
  EXPECT_EQ(seen[1], "中继断开，2 秒后重试…");
  EXPECT_EQ(relay.targets().at(0), "/v1/room/r1/k1/socket");

  ASSERT_EQ(answers.size(), 3u);
  // Answers may arrive in any order, so they are looked up by id and not by position.
  std::map<std::string, Json> by_id;
  for (const auto& [text, is_text] : answers) {
    EXPECT_TRUE(is_text) << text;
    const Json a = Json::parse(text);
    by_id[a["id"]] = a;
  }
  ASSERT_EQ(by_id.size(), 3u);
  for (const char* id : {"t", "b"}) {
    EXPECT_EQ(by_id[id]["status"], 200) << id;
    EXPECT_NE(common::base64_decode(by_id[id]["body"].get<std::string>())->find("palimar"),
              std::string::npos);
  }
  EXPECT_EQ(by_id["x"]["status"], 403);
}

TEST_F(RelayClient, SeveralRequestsAreServedAtOnceAndAnsweredByTheirIds) {
  std::mutex m;
  std::condition_variable all_in;
  int in_flight = 0;
  RelayClientOptions o = fast();
  // This handler takes the companion's place, so the test needs no running server.
  o.handle_frame = [&](std::string_view text) -> std::optional<std::string> {
    std::unique_lock lock(m);
    // The count is never lowered, so a handler that wakes late still sees 3. Were frames served
    // one after another, the first would wait its full 5 seconds alone and report false.
    ++in_flight;
    all_in.notify_all();
    // Only when all three are in at the same time does any of them answer.
    const bool together = all_in.wait_for(lock, 5s, [&] { return in_flight >= 3; });
    const Json frame = Json::parse(text);
    return common::dump_json(Json{{"id", frame["id"]}, {"together", together}});
  };
  std::set<std::string> ids;
  bool all_together = true;
  LoopbackRelay relay({{[&](Peer& peer) {
                          for (const char* id : {"1", "2", "3"})
                            peer.write(Json{{"id", id}}.dump());
                          for (int i = 0; i < 3; ++i) {
                            auto msg = peer.read();
                            if (!msg) return;
                            const Json a = Json::parse(msg->first);
                            ids.insert(a["id"]);
                            all_together = all_together && a["together"] == true;
                          }
                          peer.close();
                        },
                        {}},
                       {[](Peer& peer) { peer.close(); }, {}}});
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port()), o));
  details.wait_for(2);
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(all_together);
  // The handler above lives on this test's stack.
  companion.remote_relay().stop();
  // The wait matters as much as the stop: a handler already running still uses the local mutex and
  // counter. TearDown would come too late, because it runs after the test body's locals are gone.
  EXPECT_TRUE(companion.remote_relay().wait_for_threads(10s));
}

// Each failed attempt writes two details, the failure and the pause, so six attempts give twelve.
// The pause doubles from 2 until 32 would be due, where the limit of 30 takes over and stays.
TEST_F(RelayClient, FailedAttemptsWaitLongerEachTimeUpToThirtySteps) {
  ASSERT_TRUE(companion.remote_relay().start(room(closed_port()), fast()));
  const auto seen = details.wait_for(12);
  ASSERT_GE(seen.size(), 12u);
  const char* waits[] = {"2", "4", "8", "16", "30", "30"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(seen[2 * i].starts_with("中继连接失败：连接中继失败：")) << seen[2 * i];
    EXPECT_EQ(seen[2 * i + 1], std::string("中继断开，") + waits[i] + " 秒后重试…");
  }
  EXPECT_EQ(companion.remote_relay().status()["connected"], false);
}

TEST_F(RelayClient, AConnectionThatWasUpStartsThePausesOverAndACloseReconnects) {
  const auto refuse = [](tcp::socket& s) {
    answer_raw(s, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  // Two refusals take the pauses to 2 and 4, and the third connection opens and closes. Without a
  // fresh start the next pause would be 8; details 5 and 7 both say 2. The last step also serves
  // the fourth connection, which shows the reconnect.
  LoopbackRelay relay({{{}, refuse}, {{}, refuse}, {[](Peer& peer) { peer.close(); }, {}}});
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port()), fast()));
  const auto seen = details.wait_for(8);
  ASSERT_GE(seen.size(), 8u);
  EXPECT_TRUE(seen[0].starts_with("中继连接失败：")) << seen[0];
  EXPECT_EQ(seen[1], "中继断开，2 秒后重试…");
  EXPECT_EQ(seen[3], "中继断开，4 秒后重试…");
  EXPECT_EQ(seen[4], "公共中继已连接");
  EXPECT_EQ(seen[5], "中继断开，2 秒后重试…");
  EXPECT_EQ(seen[6], "公共中继已连接");
  EXPECT_EQ(seen[7], "中继断开，2 秒后重试…");
}

TEST_F(RelayClient, RedirectsAreFollowedOnTheSameHostOnly) {
  LoopbackRelay same({{{},
                       [](tcp::socket& s) {
                         answer_raw(s,
                                    "HTTP/1.1 302 Found\r\nLocation: /v1/room/r1/k1/moved\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
                       }},
                      {[](Peer& peer) { peer.close(); }, {}}});
  auto followed = connect_remote_relay(
      "ws://127.0.0.1:" + std::to_string(same.port()) + "/v1/room/r1/k1/socket", fast());
  ASSERT_TRUE(followed) << followed.error();
  // Dropping the client's end releases the script, whose close waits for the other side, and so
  // lets the relay's thread be joined.
  followed->reset();
  // The first request was answered by a raw script and left no target, so the list holds just the
  // redirected path.
  EXPECT_EQ(same.targets(), std::vector<std::string>{"/v1/room/r1/k1/moved"});

  // The second location names the same host but changes ws to wss, and is refused too. The third
  // has no scheme and takes the current one, yet names another host.
  for (const std::string location : {"ws://relay.example/v1/room/r1/k1/socket",
                                     "wss://127.0.0.1/v1/room/r1/k1/socket", "//relay.example/x"}) {
    LoopbackRelay away({{{}, [&](tcp::socket& s) {
                           answer_raw(s, "HTTP/1.1 301 Moved\r\nLocation: " + location +
                                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                         }}});
    auto refused = connect_remote_relay(
        "ws://127.0.0.1:" + std::to_string(away.port()) + "/v1/room/r1/k1/socket", fast());
    ASSERT_FALSE(refused) << location;
    EXPECT_EQ(refused.error(), "中继只接受同一主机内的重定向：" + location);
    EXPECT_EQ(away.accepted(), 1) << location;
  }
}

TEST_F(RelayClient, TlsTrustsTheCarriedCaAndNamesTheHost) {
  palimar::testing::TestCa ca;
  const auto identity = ca.issue_server_identity();
  LoopbackRelay relay({{[](Peer& peer) { peer.close(); }, {}}}, &identity);
  const std::string url = "wss://localhost:" + std::to_string(relay.port()) + "/v1/room/r/k/socket";
  RelayClientOptions o = fast();
  o.carried_ca_base64 = common::base64_encode(ca.cert_pem());
  auto trusted = connect_remote_relay(url, o);
  ASSERT_TRUE(trusted) << trusted.error();
  trusted->reset();
  EXPECT_EQ(relay.server_name(), "localhost");
  EXPECT_EQ(relay.targets().at(0), "/v1/room/r/k/socket");

  // Without it the system's roots alone decide, and they do not know the test's CA; text
  // that is no base64 of UTF-8 counts as no carried CA.
  for (const std::string& carried :
       {std::string(), std::string("%%%"), common::base64_encode("\xff\xfe")}) {
    o.carried_ca_base64 = carried;
    auto refused = connect_remote_relay(url, o);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("中继 TLS 握手失败：")) << refused.error();
  }
  // Each text is valid base64 of valid UTF-8, so it counts as a carried CA and must fail by itself
  // instead of falling back to the system's roots. The cases fail at successive stages: no PEM
  // block, a block whose body is not base64, and "AAAA", which decodes to three zero bytes and is
  // no certificate.
  const struct {
    std::string pem;
    const char* error;
  } broken[] = {
      {"no certificate here", "中继 CA 内容为空"},
      {"-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n",
       "解析中继 CA 失败：证书内容不是有效的 base64"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "解析中继 CA 失败：不是有效的 X.509 证书"},
  };
  for (const auto& b : broken) {
    o.carried_ca_base64 = common::base64_encode(b.pem);
    auto refused = connect_remote_relay(url, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), b.error);
  }
}

TEST_F(RelayClient, TlsFramesFlowOverAnHttpsRoomAddress) {
  palimar::testing::TestCa ca;
  const auto identity = ca.issue_server_identity();
  std::optional<std::string> answer;
  LoopbackRelay relay({{[&](Peer& peer) {
                          peer.write(R"({"id":"s","path":"/companion/v1/health"})");
                          if (auto m = peer.read()) answer = m->first;
                          peer.close();
                        },
                        {}},
                       {[](Peer& peer) { peer.close(); }, {}}},
                      &identity);
  RelayClientOptions o = fast();
  o.carried_ca_base64 = common::base64_encode(ca.cert_pem());
  // The answer is fixed and is not even JSON, so the test depends on the transport alone: the
  // handler's text must reach the relay unchanged over TLS.
  o.handle_frame = [](std::string_view) -> std::optional<std::string> { return "answered"; };
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port(), "https"), o));
  const auto seen = details.wait_for(2);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0], "公共中继已连接");
  EXPECT_EQ(answer, "answered");
}

TEST_F(RelayClient, AddressesAreCheckedBeforeAnyTraffic) {
  // No relay is running in this test, so the exact texts must come from examining the address.
  // Both ends of the port range are covered: 0, and 99999, which is above 65535.
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"wss:///v1/room/r/k/socket", "中继地址缺少主机名"},
      {"wss://:443/x", "中继地址缺少主机名"},
      {"wss://host:0/x", "中继地址无效：端口不正确"},
      {"ws://host:99999/x", "中继地址无效：端口不正确"},
      {"wss://user@host/x", "中继地址无效：地址里不能带用户信息"},
      {"ftp://host/x", "中继地址无效：只支持 ws:// 与 wss:// 地址"},
  };
  for (const auto& c : cases) {
    auto r = connect_remote_relay(c.url, fast());
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST_F(RelayClient, ARelayThatStopsAnsweringPingsIsLeftAfterTheIdleDeadline) {
  // The relay reads nothing, so it never answers the client's pings.
  LoopbackRelay relay({{[](Peer&) { std::this_thread::sleep_for(4s); }, {}},
                       {[](Peer& peer) { peer.close(); }, {}}});
  RelayClientOptions o = fast();
  // Three times have to stay in order: the 300 ms deadline, the 3 seconds the test waits, and the
  // 4 seconds the script sleeps. A disconnect seen within 3 seconds must then be the client's
  // doing, since the relay ends the connection only after 4.
  o.idle_timeout = 300ms;
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port()), o));
  const auto start = std::chrono::steady_clock::now();
  const auto seen = details.wait_for(2, 3s);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "公共中继已连接");
  EXPECT_EQ(seen[1], "中继断开，2 秒后重试…");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(RelayRedirect, OnlyTheSameHostIsFollowed) {
  const std::string from = "ws://Relay.example:8080/v1/room/r/k/socket";
  const struct {
    const char* location;
    const char* next;  // empty: refused
  } cases[] = {
      {"/v1/room/r/k/moved#frag", "ws://Relay.example:8080/v1/room/r/k/moved"},
      {"http://relay.EXAMPLE:9000/x?y=1", "ws://relay.EXAMPLE:9000/x?y=1"},
      {"ws://relay.example", "ws://relay.example/"},
      {"ws://evil.example/x", ""},
      {"//evil.example/x", ""},
      {"ws://relay.example@evil.example/", ""},
      {"wss://relay.example/x", ""},
      {"/a b", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto next = relay_redirect_url(from, c.location);
    // Tests the first character, so an empty string marks a location that must be refused.
    if (*c.next) {
      ASSERT_TRUE(next) << c.location << ": " << next.error();
      EXPECT_EQ(*next, c.next);
    } else {
      EXPECT_FALSE(next) << c.location << " -> " << *next;
    }
  }
}

TEST_F(RelayClient, ARestartRetiresTheOldThreadWithinAStep) {
  RelayClientOptions old = fast();
  // The old connection gets longer steps and its own recorder, so anything it writes after the
  // restart can be told apart from the new one's details.
  old.step = 50ms;
  old.observe_detail = other.observer();
  ASSERT_TRUE(companion.remote_relay().start(room(closed_port()), old));
  ASSERT_GE(other.wait_for(2).size(), 2u);

  // Reads until the client leaves, which keeps the connection up while the status is checked
  // below.
  LoopbackRelay relay({{[](Peer& peer) {
                          while (peer.read()) {
                          }
                        },
                        {}}});
  ASSERT_TRUE(companion.remote_relay().start(room(relay.port()), fast()));
  const size_t before = other.now().size();
  const auto seen = details.wait_for(1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "公共中继已连接");
  // 300 ms is six of the old thread's 50 ms steps, longer than its first pause of two steps. Had
  // it survived the restart, it would have tried again by then and written more details.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other.now().size(), before) << "the replaced thread wrote the status";
  EXPECT_EQ(companion.remote_relay().status()["connected"], true);
  EXPECT_EQ(companion.remote_relay().status()["detail"], "公共中继已连接");

  companion.remote_relay().stop();
  EXPECT_TRUE(companion.remote_relay().wait_for_threads(5s));
  EXPECT_EQ(companion.remote_relay().status()["detail"], "已断开");
}

}  // namespace
}  // namespace palimar::companion
