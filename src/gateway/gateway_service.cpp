#include "gateway/gateway_service.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/time.h"
#include "gateway/hijack_state.h"
#include "gateway/llm_call_log.h"
#include "gateway/routing.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::gateway {

namespace {

constexpr std::string_view kDetailRunning =
    "网关运行中；Palimar 启动的 CLI 会自动走项目专属地址，无需逐个 Agent "
    "配置。按项目累计见「用量与耗时」页；IDE/桌面 Agent 不经过网关时用本地会话记录兜底。";
constexpr std::string_view kDetailDown = "配置已开启，但端口未监听；可在设置里重新启动。";
constexpr std::string_view kDetailOff = "未开启。开启后本机 Agent 的请求会在这里计量。";

std::atomic<bool> g_running{false};
std::atomic<uint16_t> g_port{0};
std::mutex g_slot_mutex;
std::shared_ptr<HttpServer> g_slot;
std::mutex g_start_mutex;  // one start at a time, so two callers never bind twice
std::mutex g_options_mutex;
HttpServerOptions g_server_options;

HttpServerOptions server_options() {
  std::lock_guard lock(g_options_mutex);
  return g_server_options;
}

void write_token_file() {
  const auto path = gateway_token_path();
  // The token lets a caller write usage records; only the user may read it. The mode
  // is set before the content goes in, and an atomic replace keeps that mode.
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) ::chmod(path.c_str(), 0600);
  (void)common::write_file_atomic(path, report_token(), std::filesystem::perms(0600));
}

void run_gateway_accept_loop(std::shared_ptr<HttpServer> server) {
  server->run_accept_loop();
  std::lock_guard lock(g_slot_mutex);
  // A newer server in the slot owns the flag.
  if (!g_slot || g_slot == server) g_running = false;
}

}  // namespace

std::filesystem::path gateway_token_path() { return store::data_dir() / "gateway.token"; }

void set_gateway_server_options(HttpServerOptions options) {
  std::lock_guard lock(g_options_mutex);
  g_server_options = options;
}

Result<uint16_t> start_gateway(uint16_t port) {
  std::lock_guard start_lock(g_start_mutex);
  if (g_running) return g_port.load();
  const uint16_t companion_port = store::load_config().companion_port;
  const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(port) + 4, 65535);
  std::string last_error;
  for (uint32_t p = port; p < end; ++p) {
    if (p == companion_port) continue;  // the phone server's port
    auto server = HttpServer::listen(static_cast<uint16_t>(p), server_options());
    if (!server) {
      last_error = server.error();
      continue;
    }
    std::shared_ptr<HttpServer> s = std::move(*server);
    g_port = static_cast<uint16_t>(p);
    write_token_file();
    {
      // Flag and slot change together, so an ending old accept loop cannot clear the
      // flag of this server.
      std::lock_guard lock(g_slot_mutex);
      g_slot = s;
      g_running = true;
    }
    std::thread(run_gateway_accept_loop, s).detach();
    return static_cast<uint16_t>(p);
  }
  return make_error("启动网关失败：" + last_error);
}

bool gateway_running() { return g_running; }
uint16_t gateway_current_port() { return g_port; }

bool gateway_wanted() {
  return store::load_config().gateway_enabled || load_hijack_state().enabled;
}

GatewayStatus gateway_status() {
  const store::Config config = store::load_config();
  const bool wanted = config.gateway_enabled || load_hijack_state().enabled;
  GatewayStatus status;
  status.port = g_port;
  status.running = g_running;
  status.openai_upstream = config.gateway_openai_upstream;
  status.anthropic_upstream = config.gateway_anthropic_upstream;
  const std::string today = common::format_local(common::clock().now(), "%Y-%m-%d");
  for (const LlmCall& call : load_llm_calls()) {
    if (!call.timestamp.starts_with(today)) continue;
    ++status.requests_today;
    status.tokens_today += std::max(call.input_tokens + call.output_tokens, call.total_tokens);
    if (call.estimated) ++status.estimated_today;
  }
  if (status.running) {
    status.openai_base = "http://127.0.0.1:" + std::to_string(status.port) + "/v1";
    status.anthropic_base = "http://127.0.0.1:" + std::to_string(status.port);
    status.detail = std::string(kDetailRunning);
  } else {
    status.detail = std::string(wanted ? kDetailDown : kDetailOff);
  }
  return status;
}

OrderedJson gateway_status_json(const GatewayStatus& s) {
  OrderedJson o = OrderedJson::object();
  o["running"] = s.running;
  o["port"] = s.port;
  o["openaiBase"] = s.openai_base;
  o["anthropicBase"] = s.anthropic_base;
  o["openaiUpstream"] = s.openai_upstream;
  o["anthropicUpstream"] = s.anthropic_upstream;
  o["requestsToday"] = s.requests_today;
  o["tokensToday"] = s.tokens_today;
  o["estimatedToday"] = s.estimated_today;
  o["detail"] = s.detail;
  return o;
}

Result<GatewayStatus> gateway_restart() {
  const store::Config config = store::load_config();
  {
    std::lock_guard start_lock(g_start_mutex);
    g_running = false;
    std::shared_ptr<HttpServer> old;
    {
      std::lock_guard lock(g_slot_mutex);
      old = std::move(g_slot);
      g_slot.reset();
    }
    if (old) old->unblock();
  }
  if (config.gateway_enabled || load_hijack_state().enabled) {
    auto started = start_gateway(config.gateway_port);
    if (!started) return make_error(started.error());
  }
  return gateway_status();
}

void start_gateway_at_startup() {
  const store::Config config = store::load_config();
  if (config.gateway_enabled || load_hijack_state().enabled)
    (void)start_gateway(config.gateway_port);
}

}  // namespace palimar::gateway
