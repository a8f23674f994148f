// Added latency of the gateway, against calling the upstream directly and against nginx
// as a plain reverse proxy in front of the same upstream, for small JSON answers and for
// event streams. Each benchmark reports the median and the 99th percentile of one call
// over a kept-alive client connection.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_upstream.h"
#include "gateway/http_server.h"
#include "test_config.h"

extern char** environ;

namespace palimar::gateway::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSmallAnswer =
    R"({"id":"c1","model":"gpt-test","choices":[{"index":0,"message":{"role":"assistant","content":"hello"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})";

ScriptedAnswer answer(const RecordedRequest& r) {
  ScriptedAnswer a;
  if (r.target.ends_with("/stream")) {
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

// One upstream, one gateway and one nginx for the whole run.
struct Rig {
  fs::path home;
  std::unique_ptr<FakeUpstream> upstream;
  std::shared_ptr<HttpServer> gateway;
  std::thread accept;
  pid_t nginx = -1;
  uint16_t nginx_port = 0;

  Rig() {
    char templ[] = "/tmp/palimar-bench-XXXXXX";
    home = ::mkdtemp(templ);
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / ".ostrand");
    upstream = std::make_unique<FakeUpstream>(answer);
    store::Config config;
    config.gateway_openai_upstream = upstream->origin();
    config.gateway_anthropic_upstream = upstream->origin();
    use_config(config);
    gateway = HttpServer::listen(0).value();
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
    std::error_code ec;
    fs::remove_all(home, ec);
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
        << "      proxy_set_header Connection \"\";\n    }\n  }\n}\n";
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

void measure(benchmark::State& state, uint16_t port, const std::string& target) {
  TestClient client(port);
  ClientRequest request;
  request.target = target;
  request.body = R"({"model":"gpt-test","messages":[{"role":"user","content":"hi"}]})";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-bench"}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.send(request);
    ClientAnswer answer = client.read_head();
    if (!answer.complete) client.read_to_end(answer);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (answer.status != 200) {
      state.SkipWithError(
          ("call failed: " + std::to_string(answer.status) + " " + answer.body).c_str());
      break;
    }
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

std::string nginx_log() {
  std::ifstream in(rig().home / "nginx-error.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_Direct(benchmark::State& state, const char* target) {
  measure(state, rig().upstream->port(), target);
}
void BM_Gateway(benchmark::State& state, const char* target) {
  measure(state, rig().gateway->port(), target);
}
void BM_Nginx(benchmark::State& state, const char* target) {
  if (rig().nginx <= 0) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  measure(state, rig().nginx_port, target);
  if (state.error_occurred()) std::fprintf(stderr, "%s\n", nginx_log().c_str());
}

BENCHMARK_CAPTURE(BM_Direct, json, "/v1/chat/completions")->Iterations(3000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, json, "/v1/chat/completions")->Iterations(3000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Gateway, json, "/v1/chat/completions")->Iterations(3000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Direct, stream, "/v1/chat/stream")->Iterations(3000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, stream, "/v1/chat/stream")->Iterations(3000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Gateway, stream, "/v1/chat/stream")->Iterations(3000)->UseRealTime();

}  // namespace
}  // namespace palimar::gateway::testing
