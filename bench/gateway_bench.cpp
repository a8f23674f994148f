// Added latency of the gateway, against calling the upstream directly and against nginx
// as a reverse proxy in front of the same upstream (upstream connections kept alive, as
// the gateway keeps its own), for small JSON answers and for event streams, over a plain
// upstream and over an HTTPS one (the case users have: both proxies speak TLS to the same
// local stand-in, trusting the same test CA); and 200 streams through the gateway at
// once, every byte and every call record checked.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "fake_upstream.h"
#include "gateway/http_server.h"
#include "gateway/llm_call.h"
#include "gateway/request_handler.h"
#include "gateway/usage_recorder.h"
#include "support/test_ca.h"
#include "test_config.h"

extern char** environ;

namespace palimar::gateway::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSmallAnswer =
    R"({"id":"c1","model":"gpt-test","choices":[{"index":0,"message":{"role":"assistant","content":"hello"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})";

ScriptedAnswer answer(const RecordedRequest& r) {
  ScriptedAnswer a;
  if (r.target.ends_with("/many")) {
    a.content_type = "text/event-stream";
    for (std::string& event : numbered_stream(common::parse_json(r.body).value()["n"].get<int>()))
      a.chunks.push_back({std::move(event), nullptr, nullptr});
  } else if (r.target.ends_with("/stream")) {
    a.content_type = "text/event-stream";
    for (int i = 0; i < 5; ++i) {
      a.chunks.push_back({"data: {\"choices\":[{\"delta\":{\"content\":\"piece " +
                              std::to_string(i) + "\"}}]}\n\n",
                          nullptr, nullptr});
    }
    a.chunks.push_back(
        {"data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":5}}\n\ndata: "
         "[DONE]\n\n",
         nullptr, nullptr});
  } else {
    a.body = kSmallAnswer;
  }
  return a;
}

// One plain and one TLS upstream, one gateway and one nginx (a server for each upstream)
// for the whole run.
struct Rig {
  fs::path home;
  ::palimar::testing::TestCa ca;
  std::unique_ptr<FakeUpstream> upstream;
  std::unique_ptr<FakeUpstream> tls_upstream;
  std::shared_ptr<HttpServer> gateway;
  std::thread accept;
  pid_t nginx = -1;
  uint16_t nginx_port = 0;
  uint16_t nginx_tls_port = 0;

  Rig() {
    char templ[] = "/tmp/palimar-bench-XXXXXX";
    home = ::mkdtemp(templ);
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / ".ostrand");
    upstream = std::make_unique<FakeUpstream>(answer);
    tls_upstream = std::make_unique<FakeUpstream>(answer, ca.issue_server_identity());
    route_gateway_to(*upstream);
    // The test CA is added beside the system's roots, as a user's own CA would be.
    UpstreamClientOptions options;
    options.extra_trust_anchor_pem = ca.cert_pem();
    HttpServerOptions served;
    served.gateway->set_upstream_client_options(options);
    gateway = HttpServer::listen(0, served).value();
    accept = std::thread([g = gateway] { g->run_accept_loop(); });
    start_nginx();
  }

  ~Rig() {
    if (nginx > 0) {
      ::kill(nginx, SIGTERM);
      ::waitpid(nginx, nullptr, 0);
    }
    gateway->unblock();
    accept.join();
    upstream.reset();
    tls_upstream.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // The gateway forwards to the upstream configured in the settings.
  static void route_gateway_to(const FakeUpstream& target) {
    store::Config config;
    config.gateway_openai_upstream = target.origin();
    config.gateway_anthropic_upstream = target.origin();
    use_config(config);
  }

  void start_nginx() {
    const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
    const char* binary = nullptr;
    for (const char* c : candidates) {
      if (::access(c, X_OK) == 0) binary = c;
    }
    if (!binary) return;
    // A free port for nginx: listen once, note the port, let it go.
    nginx_port = HttpServer::listen(0).value()->port();
    nginx_tls_port = HttpServer::listen(0).value()->port();
    const fs::path ca_file = home / "ca.pem";
    std::ofstream(ca_file) << ca.cert_pem();
    const fs::path conf = home / "nginx.conf";
    std::ofstream(conf)
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid "
        << (home / "nginx.pid").string() << ";\nerror_log " << (home / "nginx-error.log").string()
        << ";\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  keepalive_requests 1000000;\n  client_body_temp_path "
        << home.string() << ";\n"
        << "  proxy_temp_path " << home.string()
        << ";\n"
        // Upstream connections are kept alive, as the gateway keeps its own.
        << "  upstream fake { server 127.0.0.1:" << upstream->port() << "; keepalive 64; }\n"
        << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n"
        << "    location / {\n      proxy_pass http://fake;\n"
        << "      proxy_http_version 1.1;\n      proxy_buffering off;\n"
        << "      proxy_set_header Connection \"\";\n    }\n  }\n"
        // The same over TLS: the upstream's certificate is verified, sessions are reused.
        << "  upstream fake_tls { server 127.0.0.1:" << tls_upstream->port()
        << "; keepalive 64; }\n"
        << "  server {\n    listen 127.0.0.1:" << nginx_tls_port << ";\n"
        << "    location / {\n      proxy_pass https://fake_tls;\n"
        << "      proxy_http_version 1.1;\n      proxy_buffering off;\n"
        << "      proxy_set_header Connection \"\";\n"
        << "      proxy_ssl_verify on;\n      proxy_ssl_name localhost;\n"
        << "      proxy_ssl_trusted_certificate " << ca_file.string() << ";\n"
        << "      proxy_ssl_session_reuse on;\n    }\n  }\n}\n";
    std::string b = binary, p = "-p", prefix = home.string(), c = "-c", cf = conf.string();
    char* argv[] = {b.data(), p.data(), prefix.data(), c.data(), cf.data(), nullptr};
    if (posix_spawn(&nginx, binary, nullptr, nullptr, argv, environ) != 0) {
      nginx = -1;
      return;
    }
    for (int i = 0; i < 500; ++i) {
      try {
        TestClient probe(nginx_port);
        return;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

ClientRequest bench_request(const std::string& target) {
  ClientRequest request;
  request.target = target;
  request.body = R"({"model":"gpt-test","messages":[{"role":"user","content":"hi"}]})";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-bench"}};
  return request;
}

// One call over a kept-alive connection, in microseconds; negative when it failed.
double timed_call(TestClient& client, const ClientRequest& request, std::string* failure) {
  const auto start = std::chrono::steady_clock::now();
  client.send(request);
  ClientAnswer answer = client.read_head();
  if (!answer.complete) client.read_to_end(answer);
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (answer.status != 200 || !answer.complete) {
    *failure = "call failed: " + std::to_string(answer.status) + " " + answer.body;
    return -1;
  }
  return us;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

std::string nginx_log() {
  std::ifstream in(rig().home / "nginx-error.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three paths take turns call by call, so that each sees the same machine: the
// upstream directly, through nginx, and through the gateway. Reported: each path's
// median and 99th percentile, the added latency of both proxies (proxy minus direct, at
// the same percentile) and the gateway's added latency over nginx's.
void BM_AddedLatency(benchmark::State& state, const char* target, bool tls) {
  if (rig().nginx <= 0) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  Rig::route_gateway_to(tls ? *rig().tls_upstream : *rig().upstream);
  TestClient direct = tls ? TestClient(rig().tls_upstream->port(), rig().ca.cert_pem())
                          : TestClient(rig().upstream->port());
  TestClient nginx(tls ? rig().nginx_tls_port : rig().nginx_port);
  TestClient gateway(rig().gateway->port());
  const ClientRequest request = bench_request(target);
  std::vector<double> d, n, g;
  std::string failure;
  for (auto _ : state) {
    const double a = timed_call(direct, request, &failure);
    const double b = timed_call(nginx, request, &failure);
    const double c = timed_call(gateway, request, &failure);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError(failure.c_str());
      std::fprintf(stderr, "%s\n", nginx_log().c_str());
      return;
    }
    d.push_back(a);
    n.push_back(b);
    g.push_back(c);
  }
  for (const auto& [name, p] : {std::pair{"p50", 0.50}, std::pair{"p99", 0.99}}) {
    const double direct_us = percentile(d, p);
    const double nginx_added = percentile(n, p) - direct_us;
    const double gateway_added = percentile(g, p) - direct_us;
    state.counters[std::string("direct_") + name + "_us"] = direct_us;
    state.counters[std::string("nginx_added_") + name + "_us"] = nginx_added;
    state.counters[std::string("gateway_added_") + name + "_us"] = gateway_added;
    state.counters[std::string("ratio_") + name] =
        nginx_added > 0 ? gateway_added / nginx_added : 0;
  }
}

std::vector<LlmCall> calls_in_file() {
  std::vector<LlmCall> calls;
  std::ifstream in(llm_calls_path());
  std::string line;
  while (std::getline(in, line)) {
    if (auto call = llm_call_from_line(line)) calls.push_back(std::move(*call));
  }
  return calls;
}

// 200 streamed calls through the gateway at once, each on its own connection. Every
// answer must arrive byte for byte and every call be recorded exactly once.
void BM_TwoHundredConcurrentStreams(benchmark::State& state) {
  constexpr int kCalls = 200;
  std::vector<std::string> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    for (const std::string& event : numbered_stream(i)) expected[i] += event;
  }
  const uint16_t port = rig().gateway->port();
  Rig::route_gateway_to(*rig().upstream);
  for (auto _ : state) {
    const size_t before = calls_in_file().size();
    std::atomic<int> intact{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&, i] {
        try {
          ClientRequest r = bench_request("/v1/chat/many");
          r.body = R"({"n":)" + std::to_string(i) + "}";
          ClientAnswer a = http_call(port, r);
          if (a.status == 200 && a.complete && a.body == expected[i]) ++intact;
        } catch (const std::exception&) {
        }
      });
    }
    for (auto& t : threads) t.join();
    state.PauseTiming();
    flush_call_records();
    const std::vector<LlmCall> calls = calls_in_file();
    std::vector<int> seen(kCalls, 0);
    for (size_t k = before; k < calls.size(); ++k) {
      const int64_t n = calls[k].input_tokens;
      if (n >= 0 && n < kCalls && calls[k].model == "m" + std::to_string(n)) ++seen[n];
    }
    const bool each_once = calls.size() - before == static_cast<size_t>(kCalls) &&
                           std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; });
    state.ResumeTiming();
    if (intact != kCalls || !each_once) {
      state.SkipWithError(("intact " + std::to_string(intact.load()) + " of 200, records " +
                           std::to_string(calls.size() - before))
                              .c_str());
      return;
    }
  }
  state.counters["streams"] = kCalls;
}

BENCHMARK(BM_TwoHundredConcurrentStreams)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_AddedLatency, json, "/v1/chat/completions", false)
    ->Iterations(3000)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AddedLatency, stream, "/v1/chat/stream", false)
    ->Iterations(3000)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AddedLatency, tls_json, "/v1/chat/completions", true)
    ->Iterations(3000)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AddedLatency, tls_stream, "/v1/chat/stream", true)
    ->Iterations(3000)
    ->UseRealTime();

}  // namespace
}  // namespace palimar::gateway::testing
