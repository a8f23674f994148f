// The shared HTTP client against real servers on 127.0.0.1, TLS ones with a CA made for
// the test.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/scoped_clock.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"

namespace palimar::net {
namespace {

using palimar::testing::RawConnection;
using palimar::testing::ServedAnswer;
using palimar::testing::ServedRequest;
using palimar::testing::TestCa;
using palimar::testing::TestHttpServer;

// The defaults give a 200 with a plain text body, and the Content-Type set here is what the TLS
// test reads back through the client.
ServedAnswer text(std::string body, unsigned status = 200) {
  ServedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = {{"Content-Type", "text/plain"}};
  return a;
}

// The location goes out exactly as given, so a caller can pass a bare path such as "/new" and
// leave it to the client to resolve it against the address it asked for.
ServedAnswer redirect_to(const std::string& location, unsigned status = 302) {
  ServedAnswer a;
  a.status = status;
  a.headers = {{"Location", location}};
  a.body = "moved";
  return a;
}

// GoogleTest builds a new fixture for each test, so every test has its own CA. A server whose
// identity comes from ca_ is reachable over TLS with the options from trusting(), and not with
// default ones.
class HttpClientTest : public ::testing::Test {
 protected:
  // Leaves plain_http, max_redirects and redirect_check at their defaults. Tests rely on that:
  // http addresses are refused and redirects are handed back unless the test changes the copy it
  // gets.
  HttpClientOptions trusting() const {
    HttpClientOptions o;
    o.extra_trust_anchor_pem = ca_.cert_pem();
    o.head_timeout = std::chrono::seconds(20);
    o.idle_timeout = std::chrono::seconds(20);
    return o;
  }
  // The answer repeats the request target, which lets a test tell from the body alone which
  // request was answered. The requests themselves are kept by the server and read through
  // requests().
  TestHttpServer::Handler record_only() {
    return [](const ServedRequest& r) { return text("seen " + r.target); };
  }
  TestCa ca_;
};

TEST_F(HttpClientTest, TlsIsTrustedThroughTheExtraAnchorBesideTheSystemRoots) {
  TestHttpServer server([](const ServedRequest& r) { return text("hello " + r.target); },
                        ca_.issue_server_identity());
  // The query string must reach the server untouched, and without a redirect final_url is the
  // address that was asked for.
  auto answer = http_fetch(trusting(), {.url = server.url("/a?b=1")});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello /a?b=1");
  // The server sent "Content-Type", so this also shows that header lookup ignores case.
  EXPECT_EQ(answer->header("content-type"), "text/plain");
  EXPECT_EQ(answer->final_url, server.url("/a?b=1"));

  // The system roots alone do not know the test CA, nor does another CA's anchor.
  HttpClientOptions plain;
  EXPECT_FALSE(http_fetch(plain, {.url = server.url("/")}));
  TestCa other;
  // Starts from the working options and swaps just the anchor, so a failure here comes from the CA
  // and not from some other setting.
  HttpClientOptions wrong = trusting();
  wrong.extra_trust_anchor_pem = other.cert_pem();
  EXPECT_FALSE(http_fetch(wrong, {.url = server.url("/")}));
}

TEST_F(HttpClientTest, OnlyTheCallersHeadersAndBodyAreSent) {
  TestHttpServer server(record_only(), ca_.issue_server_identity());
  // The value of X-Bad contains a line break that would start a second header if written as it is.
  // The call must still succeed, with that header left out whole: neither X-Bad nor Injected may
  // arrive.
  HttpRequest put{.method = "PUT",
                  .url = server.url("/put"),
                  .headers = {{"Authorization", "Bearer abc"},
                              {"X-Bad", "a\r\nInjected: yes"},
                              {"Content-Type", "application/json"}},
                  .body = R"({"x":1})"};
  ASSERT_TRUE(http_fetch(trusting(), put));
  // Asks with no headers at all, so whatever the server sees in seen[1] was added by the client.
  // Accept and User-Agent must not be.
  ASSERT_TRUE(http_fetch(trusting(), {.url = server.url("/get")}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].body, R"({"x":1})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].header("x-bad"));
  EXPECT_FALSE(seen[0].header("injected"));
  EXPECT_FALSE(seen[1].header("accept"));
  EXPECT_FALSE(seen[1].header("user-agent"));
  // The second call reused the kept-alive connection.
  EXPECT_EQ(server.connections(), 1u);
}

// A kept handle goes from call to call with its options: each call must go out exactly
// as asked, with nothing left over from the call before it on the same handle.
TEST_F(HttpClientTest, ACallCarriesNothingOfTheCallBeforeIt) {
  TestHttpServer server(record_only());
  TestHttpServer proxy([](const ServedRequest& r) { return text("via proxy " + r.target); });
  palimar::testing::ScopedEnv env;
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  env.set("http_proxy", proxy.origin());
  HttpClientOptions o;
  o.plain_http = PlainHttp::kLoopback;
  // This option overrides the http_proxy variable set above. The seven calls below must therefore
  // reach the server directly, although a proxy is configured for the whole test.
  o.no_proxy = true;
  // The order matters: a POST with a large body and three headers comes first, so that the bare
  // GET after it would show any leftover. Later rows switch between methods with and without a
  // body for the same reason.
  const struct {
    HttpRequest request;
    const char* content_type;  // what the server must see, or null for none
  } calls[] = {
      {{.method = "POST",
        .url = server.url("/1"),
        .headers = {{"X-First", "one"}, {"Content-Type", "application/json"}, {"Accept", "a/b"}},
        .body = std::string(4096, 'x')},
       "application/json"},
      {{.method = "GET", .url = server.url("/2")}, nullptr},
      {{.method = "HEAD", .url = server.url("/3"), .headers = {{"X-Third", "3"}}}, nullptr},
      {{.method = "PUT", .url = server.url("/4")}, nullptr},
      {{.method = "DELETE", .url = server.url("/5"), .body = "gone"}, nullptr},
      {{.method = "GET", .url = server.url("/6")}, nullptr},
      {{.method = "POST", .url = server.url("/7"), .headers = {{"Content-Type", "text/x"}}},
       "text/x"},
  };
  for (const auto& call : calls) {
    auto answer = http_fetch(o, call.request);
    ASSERT_TRUE(answer) << call.request.url << ": " << answer.error();
  }
  const auto seen = server.requests();
  // The loop below uses one index for both lists, so a missing or repeated request has to stop the
  // test here.
  ASSERT_EQ(seen.size(), std::size(calls));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].target);
    const HttpRequest& asked = calls[i].request;
    EXPECT_EQ(seen[i].method, asked.method);
    // Cutting the origin off the address leaves the path, for example "/2", which is the form a
    // server sees when no proxy is involved.
    EXPECT_EQ(seen[i].target, asked.url.substr(server.origin().size()));
    EXPECT_EQ(seen[i].body, asked.body);
    // X-First belongs to the first call and X-Third to the third, so seeing either at another
    // index means that it leaked from one call to the next.
    EXPECT_EQ(seen[i].header("x-first").has_value(), i == 0);
    EXPECT_EQ(seen[i].header("x-third").has_value(), i == 2);
    EXPECT_EQ(seen[i].header("accept").has_value(), i == 0);
    EXPECT_FALSE(seen[i].header("expect"));
    // A body (even an empty one) is framed only where the call has one.
    const bool framed =
        !asked.body.empty() || asked.method == "POST" || asked.method == "PUT";
    // Worked through the table: /4 is a PUT with an empty body and still needs a Content-Length,
    // /5 is a DELETE that needs one because of "gone", and /2, /3 and /6 must have none.
    EXPECT_EQ(seen[i].header("content-length").has_value(), framed);
    EXPECT_FALSE(seen[i].header("transfer-encoding"));
    // A null entry also covers calls that do send a body, such as the DELETE to /5: the client
    // must not make up a content type for them.
    if (calls[i].content_type)
      EXPECT_EQ(seen[i].header("content-type"), calls[i].content_type);
    else
      EXPECT_FALSE(seen[i].header("content-type"));
  }
  // All seven calls shared one connection. Without that, the checks above would say little about
  // state kept between calls.
  EXPECT_EQ(server.connections(), 1u);

  // The proxy setting too is the call's own, in both directions.
  o.no_proxy = false;
  // A proxy receives the whole address as the request target, while a server asked directly
  // receives the path. That difference, along with the "via proxy" prefix, shows which way the
  // call went.
  auto proxied = http_fetch(o, {.url = server.url("/8")});
  ASSERT_TRUE(proxied) << proxied.error();
  EXPECT_EQ(proxied->body, "via proxy " + server.url("/8"));
  o.no_proxy = true;
  auto direct = http_fetch(o, {.url = server.url("/9")});
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "seen /9");
}

TEST_F(HttpClientTest, PlainHttpOnlyWhereTheCallerAllowsIt) {
  // These rows test the address rule alone, without connecting. kLoopback accepts literal loopback
  // addresses, anywhere in 127.x.x.x or [::1], but neither the name localhost nor a host name that
  // merely begins with 127.0.0.1. kAnyHost lifts the limit on hosts, not on schemes, so ftp, file
  // and addresses without a scheme stay refused.
  const struct {
    const char* url;
    PlainHttp rule;
    bool allowed;
  } cases[] = {
      {"https://api.example.test/x", PlainHttp::kRefused, true},
      {"HTTPS://api.example.test/x", PlainHttp::kRefused, true},
      {"http://127.0.0.1:8080/x", PlainHttp::kRefused, false},
      {"http://127.0.0.1:8080/x", PlainHttp::kLoopback, true},
      {"http://127.9.9.9/x", PlainHttp::kLoopback, true},
      {"http://[::1]:9/x", PlainHttp::kLoopback, true},
      {"http://localhost:8080/x", PlainHttp::kLoopback, false},
      {"http://10.1.2.3/x", PlainHttp::kLoopback, false},
      {"http://127.0.0.1.example.test/x", PlainHttp::kLoopback, false},
      {"http://10.1.2.3/x", PlainHttp::kAnyHost, true},
      {"ftp://127.0.0.1/x", PlainHttp::kAnyHost, false},
      {"file:///etc/passwd", PlainHttp::kAnyHost, false},
      {"//127.0.0.1/x", PlainHttp::kAnyHost, false},
      {"not an address", PlainHttp::kAnyHost, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_http_url(c.url, c.rule).ok(), c.allowed);
  }
  TestHttpServer plain(record_only());
  // Default options refuse plain http, even to loopback.
  HttpClientOptions o;
  auto refused = http_fetch(o, {.url = plain.url("/")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only https addresses are allowed");
  o.plain_http = PlainHttp::kLoopback;
  auto allowed = http_fetch(o, {.url = plain.url("/ok")});
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->body, "seen /ok");
  EXPECT_EQ(plain.requests().size(), 1u) << "the refused call never reached the server";
}

TEST_F(HttpClientTest, OriginsCompareSchemeHostAndPort) {
  // The host is lowercased and the default port filled in, so an address with ":443" and one
  // without it have equal origins.
  EXPECT_EQ(http_origin("https://API.example.test/a/b"), "https://api.example.test:443");
  EXPECT_EQ(http_origin("https://api.example.test:443/"), "https://api.example.test:443");
  EXPECT_NE(http_origin("https://api.example.test:8443/"),
            http_origin("https://api.example.test/"));
  EXPECT_NE(http_origin("http://api.example.test/"), http_origin("https://api.example.test/"));
  // An address that cannot be parsed gives an empty origin.
  EXPECT_EQ(http_origin("garbage"), "");
}

TEST_F(HttpClientTest, RedirectsAreShownAsTheyAreUnlessAskedFor) {
  TestHttpServer server(
      [](const ServedRequest& r) {
        if (r.target == "/old") return redirect_to("/new");
        return text("arrived at " + r.target);
      },
      ca_.issue_server_identity());
  // With default options a redirect is an ordinary successful answer, and its Location comes back
  // unresolved.
  auto shown = http_fetch(trusting(), {.url = server.url("/old")});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 302);
  EXPECT_EQ(shown->header("location"), "/new");

  HttpClientOptions follow = trusting();
  follow.max_redirects = 2;
  auto followed = http_fetch(
      follow, {.url = server.url("/old"), .headers = {{"Authorization", "token same-origin"}}});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived at /new");
  EXPECT_EQ(followed->final_url, server.url("/new"));
  const auto seen = server.requests();
  // The three requests are /old from the first call, then /old and /new from the second, which
  // makes seen[2] the request after the redirect.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].header("authorization"), "token same-origin") << "same origin keeps it";
}

TEST_F(HttpClientTest, ARedirectToAnotherOriginLosesAuthorizationAndCookie) {
  TestHttpServer elsewhere(record_only(), ca_.issue_server_identity());
  TestHttpServer api(
      [&](const ServedRequest&) { return redirect_to(elsewhere.url("/landing"), 307); },
      ca_.issue_server_identity());
  HttpClientOptions o = trusting();
  o.max_redirects = 1;
  // "cookie" is written in lower case to show that the headers to drop are matched without regard
  // to case. X-Kept shows that other headers still travel to the new origin.
  auto answer = http_fetch(o, {.method = "POST",
                               .url = api.url("/start"),
                               .headers = {{"Authorization", "token secret-value"},
                                           {"cookie", "session=1"},
                                           {"X-Kept", "yes"}},
                               .body = "payload"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "seen /landing");
  const auto landed = elsewhere.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].header("authorization"));
  EXPECT_FALSE(landed[0].header("cookie"));
  EXPECT_EQ(landed[0].header("x-kept"), "yes");
  EXPECT_EQ(landed[0].method, "POST") << "307 repeats the request";
  EXPECT_EQ(landed[0].body, "payload");
}

TEST_F(HttpClientTest, EachHopPassesTheUrlRuleTheCheckAndTheHopLimit) {
  TestHttpServer plain(record_only());
  TestHttpServer other(record_only(), ca_.issue_server_identity());
  TestHttpServer server(
      [&](const ServedRequest& r) {
        if (r.target == "/to-plain") return redirect_to(plain.url("/x"));
        if (r.target == "/to-other") return redirect_to(other.url("/x"), 303);
        if (r.target == "/loop") return redirect_to("/loop", 301);
        return text("end");
      },
      ca_.issue_server_identity());
  HttpClientOptions o = trusting();
  o.max_redirects = 3;

  // The redirect leads from https to http, and the rule for plain http applies to it as it does to
  // a first address. The error is the same text with a prefix, and the target server must see no
  // request.
  auto to_plain = http_fetch(o, {.url = server.url("/to-plain")});
  ASSERT_FALSE(to_plain);
  EXPECT_EQ(to_plain.error(), "redirect refused: only https addresses are allowed");
  EXPECT_TRUE(plain.requests().empty());

  // Lets through addresses on the server's own origin, so the /loop redirects below pass this
  // check and run into the hop limit instead.
  o.redirect_check = [&](std::string_view url) { return url.starts_with(server.origin()); };
  auto to_other = http_fetch(o, {.url = server.url("/to-other")});
  ASSERT_FALSE(to_other);
  EXPECT_EQ(to_other.error(), "redirect refused: the address is not allowed");
  EXPECT_TRUE(other.requests().empty());

  auto loop = http_fetch(o, {.url = server.url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "too many redirects (more than 3)");
  // The first two are /to-plain and /to-other. /loop adds four: the first request and the three
  // redirects allowed by max_redirects. The fourth redirect answer ends the call without another
  // request.
  EXPECT_EQ(server.requests().size(), 2u + 4u);

  // With the check removed, the same address that was refused above is followed.
  o.redirect_check = nullptr;
  auto see_other = http_fetch(o, {.method = "POST", .url = server.url("/to-other"), .body = "b"});
  ASSERT_TRUE(see_other) << see_other.error();
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].method, "GET") << "303 turns the POST into a GET";
  EXPECT_EQ(other.requests()[0].body, "");
}

TEST_F(HttpClientTest, ABodyOverTheCapFailsTheCall) {
  TestHttpServer server([](const ServedRequest&) { return text(std::string(5000, 'x')); },
                        ca_.issue_server_identity());
  HttpClientOptions o = trusting();
  // The cap is inclusive: 5000 bytes pass at a cap of 5000 and fail at 4999. Going over it gives
  // an error, not a shortened body.
  o.max_body_bytes = 5000;
  auto exact = http_fetch(o, {.url = server.url("/")});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 5000u);
  o.max_body_bytes = 4999;
  auto over = http_fetch(o, {.url = server.url("/")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the answer is larger than 4999 bytes");
}

// Sends a head and part of a body, then holds the connection until the server stops.
ServedAnswer stall_after(std::string head_and_part, std::promise<void>* sent) {
  ServedAnswer a;
  // The handler runs after this function has returned, so it holds its own copy of the text. The
  // promise is held by pointer and must outlive the server that runs the handler.
  a.raw = [head_and_part, sent](RawConnection& c) {
    if (!head_and_part.empty()) c.write(head_and_part);
    // A promise can be set just once, so each promise serves a single request.
    if (sent) sent->set_value();
    // Keeping the connection open means that the client sees no end of data, which leaves its own
    // time limits to end the call.
    c.hold();
  };
  return a;
}

// Calls one after the other on one thread: to two origins in turn, each of which drops
// the kept-alive connection after every other answer. Each call must find (or make) a
// working connection and get its own answer whole.
TEST_F(HttpClientTest, CallsInARowSurviveDroppedConnectionsAndChangingOrigins) {
  auto handler = [](const ServedRequest& r) {
    const bool drop = r.target.ends_with("/drop");
    const std::string body = "answer to " + r.target;
    if (!drop) return text(body);
    ServedAnswer a;
    // Announced as kept alive, then closed by the server all the same.
    a.raw = [body](RawConnection& c) {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body);
    };
    return a;
  };
  TestHttpServer first(handler);
  TestHttpServer second(handler);
  HttpClientOptions o;
  o.plain_http = PlainHttp::kLoopback;
  o.head_timeout = std::chrono::seconds(20);
  o.idle_timeout = std::chrono::seconds(20);
  for (int i = 0; i < 12; ++i) {
    // Pairs of calls alternate: 0 and 1 go to first, 2 and 3 to second, 4 and 5 to first again.
    // The even call of each pair is dropped, so the odd one meets a connection that the server has
    // just closed.
    const TestHttpServer& server = (i / 2) % 2 == 0 ? first : second;
    const std::string target = "/call/" + std::to_string(i) + (i % 2 == 0 ? "/drop" : "/keep");
    SCOPED_TRACE(server.url(target));
    auto answer = http_fetch(o, {.url = server.url(target)});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "answer to " + target);
  }
  // Six of the twelve calls belong to each server. A higher count would mean that a request was
  // sent and recorded twice.
  EXPECT_EQ(first.requests().size(), 6u);
  EXPECT_EQ(second.requests().size(), 6u);
}

TEST_F(HttpClientTest, TimeLimitsFollowTheClock) {
  palimar::testing::ScopedClock clock;
  // Each row passes one limit and stays under the others. With a head limit of 5 s and a total of
  // 25 s, the first row moves 6 s with no head sent, the second 26 s with the idle limit out of
  // reach at 60 s, and the third 11 s, past an idle limit of 10 s but well below the total.
  const struct {
    bool head_sent;
    std::chrono::seconds idle;
    std::chrono::seconds advance;
    const char* error;
  } cases[] = {
      {false, std::chrono::seconds(60), std::chrono::seconds(6), "no response headers within 5 s"},
      {true, std::chrono::seconds(60), std::chrono::seconds(26), "no complete answer within 25 s"},
      {true, std::chrono::seconds(10), std::chrono::seconds(11), "no data for 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const bool head_sent = c.head_sent;
    // Declared before the server so that it is destroyed after it, since the server's handler sets
    // it.
    std::promise<void> sent;
    auto sent_future = sent.get_future();
    TestHttpServer server(
        [&](const ServedRequest&) {
          return stall_after(
              head_sent ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial" : "", &sent);
        },
        ca_.issue_server_identity());
    HttpClientOptions o = trusting();
    o.head_timeout = std::chrono::seconds(5);
    o.total_timeout = std::chrono::seconds(25);
    o.idle_timeout = c.idle;
    // The clock moves once the client is where the limit applies: waiting for the head,
    // or holding the head and the first body bytes (which arrive with it). Moving it between
    // the head and those bytes would let them reset the idle mark to the moved time.
    struct HeadSignal final : HttpSink {
      std::promise<void> got_head;
      bool signalled = false;
      bool on_head(const HttpHead&) override { return true; }
      bool on_body(std::string_view) override {
        // on_body may be called more than once, and setting the promise a second time would throw.
        if (!signalled) got_head.set_value();
        signalled = true;
        return true;
      }
    } sink;
    auto got_head = sink.got_head.get_future();
    HttpOutcome outcome;
    // http_send blocks until the call ends, so it runs on another thread while this one moves the
    // clock. It uses o, sink and outcome by reference. The future from std::async waits for the
    // task when destroyed, so a failed assertion cannot leave the task running with dangling
    // references.
    auto call = std::async(std::launch::async,
                           [&] { return http_send(o, {.url = server.url("/")}, sink, outcome); });
    // Without a head there is nothing for the sink to signal, so the server's promise marks the
    // moment instead. The 30 s are real time and just keep a broken run from hanging here.
    ASSERT_EQ((head_sent ? got_head : sent_future).wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    clock->advance(c.advance);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Status answer = call.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(HttpClientTest, TheSinkSeesPiecesInOrderAndCanStopTheTransfer) {
  TestHttpServer server(
      [](const ServedRequest&) {
        ServedAnswer a;
        a.raw = [](RawConnection& c) {
          c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
          for (int i = 0; i < 5; ++i) {
            // Each chunk is two bytes long, a digit and a semicolon, so the first reads "0;". The
            // pause gives the pieces a chance to arrive separately.
            c.write("2\r\n" + std::to_string(i) + ";\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          c.write("0\r\n\r\n");
        };
        return a;
      },
      ca_.issue_server_identity());
  struct Sink final : HttpSink {
    std::string body;
    uint16_t status = 0;
    size_t stop_after = SIZE_MAX;
    bool ended = false;
    bool on_head(const HttpHead& h) override {
      status = h.status;
      return true;
    }
    bool on_body(std::string_view b) override {
      body.append(b);
      // Returning false stops the transfer. With stop_after at 2, the first chunk already brings
      // the size to 2, and 2 < 2 is false. The default of SIZE_MAX lets the body run to its end.
      return body.size() < stop_after;
    }
    bool flush(bool at_end) override {
      // Once set, the mark stays, whatever later or earlier flushes in mid-transfer report.
      ended = ended || at_end;
      return true;
    }
  };
  Sink whole;
  HttpOutcome outcome;
  ASSERT_TRUE(http_send(trusting(), {.url = server.url("/")}, whole, outcome));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0;1;2;3;4;");
  EXPECT_TRUE(whole.ended);
  EXPECT_TRUE(outcome.head_received);

  Sink stopping;
  stopping.stop_after = 2;
  // A stop by the sink makes http_send fail, and aborted_by_sink tells that apart from other
  // failures. The final flush with at_end must not come, as the body is incomplete.
  EXPECT_FALSE(http_send(trusting(), {.url = server.url("/")}, stopping, outcome));
  EXPECT_TRUE(outcome.aborted_by_sink);
  EXPECT_FALSE(stopping.ended);
}

TEST_F(HttpClientTest, AProxyIsTakenFromTheEnvironment) {
  TestHttpServer proxy([](const ServedRequest& r) { return text("via proxy " + r.target); });
  palimar::testing::ScopedEnv env;
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  env.set("http_proxy", proxy.origin());
  HttpClientOptions o;
  o.plain_http = PlainHttp::kLoopback;
  // The address needs no server behind it, because the proxy answers in its place. The rule for
  // plain http still applies to this address, hence kLoopback above.
  auto answer = http_fetch(o, {.url = "http://127.0.0.1:9/through"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "via proxy http://127.0.0.1:9/through");
}

}  // namespace
}  // namespace palimar::net
