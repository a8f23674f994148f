#include "gateway/gateway_service.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/saturating.h"
#include "common/time.h"
#include "gateway/hijack_state.h"
#include "gateway/llm_call.h"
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
constexpr std::string_view kStartFailed = "启动网关失败：";

Status write_token_file() {
  const auto path = gateway_token_path();
  // The token lets a caller write usage records; only the user may read it. The mode
  // is set before the content goes in, and an atomic replace keeps that mode.
  // Read as the replace reads it (through a link). Only a looser mode is narrowed: the
  // data directory's watcher reports every change of a file's attributes as well.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) ::chmod(path.c_str(), 0600);
  return common::write_file_atomic(path, report_token(), std::filesystem::perms(0600));
}

Error start_failed(std::string reason) { return make_error(std::string(kStartFailed) + reason); }

}  // namespace

struct GatewayService::State {
  // One start, restart or stop at a time, so two callers never bind twice.
  std::mutex start_mutex;
  std::atomic<bool> running{false};
  std::atomic<uint16_t> port{0};
  // The server that serves; the flag always describes it.
  std::mutex slot_mutex;
  std::shared_ptr<HttpServer> slot;
  std::thread loop;  // the accept thread of the server in the slot
  std::mutex options_mutex;
  HttpServerOptions options;

  HttpServerOptions server_options() {
    std::lock_guard lock(options_mutex);
    return options;
  }

  // Ends the accept thread's share of a server; a newer server in the slot owns the flag.
  void loop_ended(const std::shared_ptr<HttpServer>& server) {
    std::lock_guard lock(slot_mutex);
    if (!slot || slot == server) running = false;
  }

  void stop_locked() {
    std::shared_ptr<HttpServer> old;
    {
      std::lock_guard lock(slot_mutex);
      old = std::move(slot);
      slot.reset();
      running = false;
    }
    if (old) old->unblock();
    if (loop.joinable()) loop.join();
  }

  // Binds the first free port of the range (taking over `carry`'s listener when its
  // port comes up), writes the token, and only then puts the new server in the slot and
  // stops the one that served before.
  Result<uint16_t> start_locked(uint16_t port_wanted, std::shared_ptr<HttpServer> carry) {
    const HttpServerOptions opts = server_options();
    std::shared_ptr<HttpServer> server;
    bool carried = false;
    std::string last_error;
    uint16_t p = 0;
    for (uint16_t candidate :
         gateway_port_candidates(port_wanted, store::load_config().companion_port)) {
      p = candidate;
      // Any free port will do for 0: the one already served is kept.
      if (carry && (carry->port() == p || p == 0)) {
        p = carry->port();
        carried = true;
        break;
      }
      auto bound = HttpServer::listen(p, opts);
      if (bound) {
        server = std::move(*bound);
        p = server->port();
        break;
      }
      last_error = "端口 " + std::to_string(p) + "：" + bound.error();
    }
    if (!server && !carried) {
      if (last_error.empty())
        last_error = "端口 " + std::to_string(port_wanted) + " 留给了手机服务，没有别的端口可试";
      return start_failed(last_error);
    }

    // Agents read the token from the file: a gateway without it would refuse them all.
    if (Status token = write_token_file(); !token)
      return start_failed("无法写入 " + gateway_token_path().string() + "：" + token.error());

    // The accept thread is started first, waiting for its server, so that a thread
    // that cannot be started leaves everything as it was.
    std::promise<std::shared_ptr<HttpServer>> handed;
    std::thread next_loop;
    try {
      next_loop = std::thread([self = this, ready = handed.get_future()]() mutable {
        std::shared_ptr<HttpServer> s = ready.get();
        if (!s) return;
        s->run_accept_loop();
        self->loop_ended(s);
      });
    } catch (const std::system_error& e) {
      return start_failed(std::string("无法启动网关线程：") + e.what());
    }

    if (carried) {
      auto fd = carry->release_listener();
      auto adopted = fd ? HttpServer::adopt(*fd, opts)
                        : Result<std::shared_ptr<HttpServer>>(make_error(fd.error()));
      if (!adopted) {
        handed.set_value(nullptr);
        next_loop.join();
        // The old server let its listener go: it no longer serves.
        {
          std::lock_guard lock(slot_mutex);
          if (slot == carry) running = false;
        }
        return start_failed(adopted.error());
      }
      server = std::move(*adopted);
    }

    port = p;
    std::shared_ptr<HttpServer> previous;
    {
      std::lock_guard lock(slot_mutex);
      previous = std::exchange(slot, server);
      running = true;
    }
    handed.set_value(server);
    if (previous && previous != server) previous->unblock();
    std::thread previous_loop = std::exchange(loop, std::move(next_loop));
    if (previous_loop.joinable()) previous_loop.join();
    return p;
  }
};

std::vector<uint16_t> gateway_port_candidates(uint16_t port, uint16_t companion_port) {
  // 0 asks the system for any free port, which is never the phone server's.
  if (port == 0) return {0};
  std::vector<uint16_t> ports;
  const uint32_t last = std::min<uint32_t>(static_cast<uint32_t>(port) + 3, 65535);
  for (uint32_t p = port; p <= last; ++p) {
    if (p == companion_port) continue;
    // Ports below 1024 belong to system services; only one the user chose is tried.
    if (p < 1024 && p != port) continue;
    ports.push_back(static_cast<uint16_t>(p));
  }
  return ports;
}

std::filesystem::path gateway_token_path() { return store::data_dir() / "gateway.token"; }

GatewayService::GatewayService() : state_(std::make_shared<State>()) {}

GatewayService::~GatewayService() { stop(); }

void GatewayService::set_server_options(HttpServerOptions options) {
  std::lock_guard lock(state_->options_mutex);
  state_->options = std::move(options);
}

Result<uint16_t> GatewayService::start(uint16_t port) {
  std::lock_guard start_lock(state_->start_mutex);
  if (state_->running) return state_->port.load();
  return state_->start_locked(port, nullptr);
}

Result<GatewayStatus> GatewayService::restart() {
  const store::Config config = store::load_config();
  {
    std::lock_guard start_lock(state_->start_mutex);
    if (config.gateway_enabled || load_hijack_state().enabled) {
      std::shared_ptr<HttpServer> running;
      {
        std::lock_guard lock(state_->slot_mutex);
        if (state_->running) running = state_->slot;
      }
      auto started = state_->start_locked(config.gateway_port, running);
      PALIMAR_TRY(started);
    } else {
      state_->stop_locked();
    }
  }
  return status();
}

void GatewayService::stop() {
  std::lock_guard start_lock(state_->start_mutex);
  state_->stop_locked();
}

bool GatewayService::running() const { return state_->running; }
uint16_t GatewayService::current_port() const { return state_->port; }

bool GatewayService::wanted() {
  return store::load_config().gateway_enabled || load_hijack_state().enabled;
}

GatewayStatus GatewayService::status() const {
  const store::Config config = store::load_config();
  const bool is_wanted = config.gateway_enabled || load_hijack_state().enabled;
  GatewayStatus status;
  status.port = state_->port;
  status.running = state_->running;
  status.openai_upstream = config.gateway_openai_upstream;
  status.anthropic_upstream = config.gateway_anthropic_upstream;
  const std::string today = common::format_local(common::clock().now(), "%Y-%m-%d");
  const LlmCallList calls = load_llm_calls();
  for (const LlmCall& call : *calls) {
    if (!call.timestamp.starts_with(today)) continue;
    ++status.requests_today;
    const int64_t pair = common::saturating_add(call.input_tokens, call.output_tokens);
    status.tokens_today =
        common::saturating_add(status.tokens_today, std::max(pair, call.total_tokens));
    if (call.estimated) ++status.estimated_today;
  }
  if (status.running) {
    status.openai_base = "http://127.0.0.1:" + std::to_string(status.port) + "/v1";
    status.anthropic_base = "http://127.0.0.1:" + std::to_string(status.port);
    status.detail = std::string(kDetailRunning);
    if (auto failure = llm_call_append_failure())
      status.detail += "\n调用记录写入失败（" + *failure + "），这段时间的用量没有记下。";
  } else {
    status.detail = std::string(is_wanted ? kDetailDown : kDetailOff);
  }
  return status;
}

void GatewayService::start_at_startup() {
  const store::Config config = store::load_config();
  if (config.gateway_enabled || load_hijack_state().enabled) (void)start(config.gateway_port);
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

bool gateway_wanted() { return GatewayService::wanted(); }

}  // namespace palimar::gateway
