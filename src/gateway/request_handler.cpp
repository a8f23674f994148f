#include "gateway/request_handler.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "common/ascii_case.h"
#include "common/clock.h"
#include "common/text.h"
#include "gateway/capturing_reader.h"
#include "gateway/file_cache.h"
#include "gateway/hijack_state.h"
#include "gateway/llm_call.h"
#include "gateway/routing.h"
#include "gateway/usage_recorder.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::gateway {

namespace {

constexpr std::string_view kUnassigned = "未归属";

constexpr std::string_view kForwardedHeaders[] = {
    "authorization", "x-api-key",  "anthropic-version",   "content-type",
    "accept",        "user-agent", "openai-organization", "openai-beta",
};

constexpr std::string_view kRequestIdHeaders[] = {"x-request-id", "request-id",
                                                  "anthropic-request-id", "x-goog-request-id"};

}  // namespace

// The data folder's files a call consults, put together once: doing so costs a small
// call more than looking at the files.
struct GatewayRequestHandler::State {
  std::filesystem::path config = store::config_path();
  std::filesystem::path hijack = hijack_state_path();
  std::filesystem::path projects = store::projects_path();
  std::filesystem::path calls = llm_calls_path();
  ParsedFile<store::Config> config_file;
  ParsedFile<HijackState> hijack_file;
  ParsedFile<std::vector<ProjectRef>> projects_file;
  std::mutex options_mutex;
  // Shared, so that a call takes the settings without copying them.
  std::shared_ptr<const UpstreamClientOptions> options =
      std::make_shared<const UpstreamClientOptions>();

  std::shared_ptr<const UpstreamClientOptions> shared_options() {
    std::lock_guard lock(options_mutex);
    return options;
  }
};

namespace {

using State = GatewayRequestHandler::State;

// The files every call reads, parsed again only when their bytes change.
std::shared_ptr<const store::Config> current_config(State& s) {
  return s.config_file.get(
      s.config,
      [](std::string_view text) -> std::optional<store::Config> {
        if (!common::is_valid_utf8(text)) return std::nullopt;
        auto config = store::config_from_json(text);
        if (!config) return std::nullopt;
        return std::move(*config);
      },
      [] { return store::load_config(); });
}

std::shared_ptr<const HijackState> current_hijack_state(State& s) {
  return s.hijack_file.get(
      s.hijack,
      [](std::string_view text) -> std::optional<HijackState> {
        auto state = hijack_state_from_text(text);
        if (!state) return std::nullopt;
        return std::move(*state);
      },
      // What the loader answers for a missing or damaged file, without a second read.
      [] { return HijackState{}; });
}

std::shared_ptr<const std::vector<ProjectRef>> current_project_refs(State& s) {
  return s.projects_file.get(s.projects, project_refs_from_text,
                             [] { return std::vector<ProjectRef>{}; });
}

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::string header_or_empty(const HeaderList& headers, std::string_view name) {
  auto v = find_header(headers, name);
  return v ? std::string(*v) : std::string();
}

// The presented report token: the header when present (even empty), else the first
// "token" pair of the query.
std::optional<std::string> presented_token(const HeaderList& headers, std::string_view query) {
  if (auto v = find_header(headers, "x-palimar-token")) return std::string(*v);
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    if (name == "token")
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Adds include_usage to a streamed OpenAI-style request, so that the answer carries
// the usage the record needs. None when the body stays as sent.
std::optional<std::string> with_usage_requested(const std::string& body) {
  if (body.empty()) return std::nullopt;
  // Without the word and without an escape (a key may spell it in \u escapes) there is
  // no "stream" member, and the body is not parsed at all.
  if (body.find("stream") == std::string::npos && body.find("\\u") == std::string::npos)
    return std::nullopt;
  auto parsed = common::parse_ordered_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  OrderedJson& v = *parsed;
  auto stream = v.find("stream");
  if (stream == v.end() || !stream->is_boolean() || !stream->get<bool>()) return std::nullopt;
  auto options = v.find("stream_options");
  if (options != v.end() && options->is_object()) {
    auto inc = options->find("include_usage");
    if (inc != options->end() && inc->is_boolean() && inc->get<bool>()) return std::nullopt;
  }
  if (options == v.end()) {
    v["stream_options"] = OrderedJson::object();
  } else if (!options->is_object()) {
    return std::nullopt;
  }
  v["stream_options"]["include_usage"] = true;
  return common::dump_json(v);
}

std::string provider_of(std::string_view base) {
  const size_t sep = base.find("://");
  std::string_view host = sep == std::string_view::npos ? base : base.substr(sep + 3);
  return std::string(host.substr(0, host.find('/')));
}

// Relays one upstream answer to the agent while it arrives. With `hold_bad_request`
// a 400 answer is kept back instead, so that the request can be sent once more.
class RelaySink final : public UpstreamSink {
 public:
  RelaySink(ResponseWriter& writer, bool hold_bad_request, bool head_only)
      : writer_(writer), hold_(hold_bad_request), head_only_(head_only) {}

  bool on_head(const UpstreamHead& head) override {
    head_ = head;
    content_type_ = "application/json";
    if (auto ct = find_header(head.headers, "content-type"); ct && visible_ascii(*ct))
      content_type_ = *ct;
    if (hold_ && head.status == 400) {
      holding_ = true;
      return true;
    }
    started_ = true;
    // With the answer's length known, the agent gets the same length and the last piece
    // leaves together with the end. A length beside a transfer coding does not count.
    if (auto length = find_header(head.headers, "content-length");
        length && !head_only_ && head.status >= 200 && head.status != 204 && head.status != 304 &&
        !find_header(head.headers, "transfer-encoding")) {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) expected_ = n;
    }
    return writer_.start(head.status, content_type_, expected_);
  }

  bool on_body(std::string_view bytes) override {
    if (holding_) {
      if (held_.size() < kCaptureLimit) held_.append(bytes.substr(0, kCaptureLimit - held_.size()));
      return true;
    }
    // More than the announced length would run into the next answer on the connection.
    if (expected_ && bytes.size() > *expected_ - received_) return false;
    if (capture_) capture_->read_step(bytes);
    received_ += bytes.size();
    pending_.append(bytes);
    // The last byte of an answer of known length ends it at once, before the client
    // library's own bookkeeping for the finished transfer. Otherwise pieces that arrive
    // together leave together (see `flush`); a large answer still goes out as it arrives.
    if (expected_ && received_ == *expected_) return flush(false);
    if (pending_.size() >= kMaxPending) return flush(false);
    return true;
  }

  bool flush(bool at_end) override {
    if (holding_ || !started_ || ended_) return true;
    if (expected_ && received_ == *expected_ && on_complete_) {
      if (!on_complete_()) return false;
      ended_ = true;
      const bool ok = writer_.write_last(pending_);
      pending_.clear();
      return ok;
    }
    if (pending_.empty() || at_end) return true;  // the end goes with the last piece
    const bool ok = writer_.write(pending_);
    pending_.clear();
    return ok;
  }

  // Runs once the whole answer is in, before its end is written; false stops the relay.
  void set_on_complete(std::function<bool()> f) { on_complete_ = std::move(f); }
  bool ended() const { return ended_; }
  // What arrived last and was not sent yet (sent by the caller with the end).
  const std::string& pending() const { return pending_; }

  void set_capture(CapturingReader* capture) { capture_ = capture; }
  bool holding() const { return holding_; }
  bool started() const { return started_; }
  const UpstreamHead& head() const { return head_; }
  const std::string& content_type() const { return content_type_; }
  const std::string& held_body() const { return held_; }

 private:
  ResponseWriter& writer_;
  bool hold_;
  bool head_only_;
  std::optional<uint64_t> expected_;
  uint64_t received_ = 0;
  std::function<bool()> on_complete_;
  bool ended_ = false;
  bool holding_ = false;
  bool started_ = false;
  UpstreamHead head_;
  std::string content_type_;
  std::string held_;
  CapturingReader* capture_ = nullptr;
  static constexpr size_t kMaxPending = 256 * 1024;
  std::string pending_;
};

struct Attribution {
  std::string project;
  HeaderList headers;
  std::string provider;
  std::chrono::steady_clock::time_point started_at;
};

ProxiedCallInfo call_info(const Attribution& a, const UpstreamHead& head,
                          std::string_view content_type) {
  ProxiedCallInfo info;
  info.project = a.project.empty() ? std::string(kUnassigned) : a.project;
  info.run_id = header_or_empty(a.headers, "x-palimar-run");
  info.todo_id = header_or_empty(a.headers, "x-palimar-todo");
  info.user_agent = header_or_empty(a.headers, "user-agent");
  info.provider = a.provider;
  for (std::string_view name : kRequestIdHeaders) {
    auto v = find_header(head.headers, name);
    if (v && !v->empty() && visible_ascii(*v)) {
      info.provider_request_id = std::string(*v);
      break;
    }
  }
  if (auto v = find_header(a.headers, "x-palimar-agent")) info.agent_override = std::string(*v);
  info.started_at = a.started_at;
  info.status = head.status;
  info.stream = content_type.find("text/event-stream") != std::string_view::npos;
  return info;
}

// The gateway's own routes, answered without an upstream; each answers exactly once.
bool answer_health(State&, const GatewayRequest&, std::string_view, ResponseWriter& writer) {
  json_response(writer, 200, OrderedJson{{"ok", true}, {"service", "palimar-gateway"}});
  return true;
}

// Usage an agent reports itself, taken only with the report token.
bool answer_report(State&, const GatewayRequest& request, std::string_view query,
                   ResponseWriter& writer) {
  const auto token = presented_token(request.headers, query);
  if (!token || !report_token_matches(*token)) {
    json_response(writer, 403, OrderedJson{{"error", "missing or invalid report token"}});
    return true;
  }
  if (auto body = common::parse_json(request.body)) record_reported_usage(*body);
  json_response(writer, 200, OrderedJson{{"ok", true}});
  return true;
}

struct OwnRoute {
  std::string_view path;
  bool (*answer)(State&, const GatewayRequest&, std::string_view query, ResponseWriter&);
};

constexpr OwnRoute kOwnRoutes[] = {
    {"/palimar/health", answer_health},
    {"/palimar/report", answer_report},
};

// Where a call goes once its prefixes are read: "/p/<project>" names the project it is
// counted for, "/u/<upstream>" one of the takeover's upstreams.
struct CallRoute {
  std::string path;
  std::string project;
  std::optional<std::string> prefixed_base;
};

CallRoute read_call_prefixes(State& state, const HeaderList& headers, std::string path) {
  CallRoute route;
  route.project = header_or_empty(headers, "x-palimar-project");
  if (path.starts_with("/p/")) {
    const size_t slash = path.find('/', 3);
    if (slash != std::string::npos) {
      const std::string slug = path.substr(3, slash - 3);
      const std::string rest = path.substr(slash + 1);
      route.project = std::string(kUnassigned);
      for (const ProjectRef& p : *current_project_refs(state)) {
        if (slugify(p.id) == slug || slugify(p.name) == slug) {
          route.project = p.name;
          break;
        }
      }
      path = "/" + rest;
    }
  }
  if (path.starts_with("/u/")) {
    const size_t slash = path.find('/', 3);
    if (slash != std::string::npos) {
      const auto table = upstream_table(*current_hijack_state(state));
      auto it = table.find(path.substr(3, slash - 3));
      if (it != table.end()) {
        route.prefixed_base = it->second;
        path = "/" + path.substr(slash + 1);
      }
    }
  }
  route.path = std::move(path);
  return route;
}

bool is_proxied(const CallRoute& route) {
  return route.prefixed_base || route.path.starts_with("/v1") || route.path.starts_with("/chat/");
}

// One call's answer relayed from the upstream to the agent. The call is recorded once
// every byte of the answer is in and the agent is still there; the record goes to the
// recorder when the relay is destroyed, after the end of the answer was written: waking
// the recorder must not delay the agent.
class CallRelay {
 public:
  CallRelay(State& state, Attribution attribution, ResponseWriter& writer, bool head_only)
      : state_(state),
        attribution_(std::move(attribution)),
        writer_(writer),
        head_only_(head_only),
        capture_([this](std::string captured) {
          if (!info_) return;
          ticket_.emplace(state_.calls);
          recorded_ = std::move(*info_);
          recorded_body_ = std::move(captured);
        }) {}
  CallRelay(const CallRelay&) = delete;
  CallRelay& operator=(const CallRelay&) = delete;
  ~CallRelay() {
    if (ticket_) ticket_->hand_over(std::move(recorded_), std::move(recorded_body_));
  }

  // The first send; with `hold_bad_request` a 400 answer is kept back so the request can
  // be sent once more. The handler's result, or none when the 400 was kept back.
  std::optional<bool> send(const UpstreamClientOptions& options, const UpstreamRequest& upstream,
                           bool hold_bad_request) {
    first_.emplace(writer_, hold_bad_request, head_only_);
    const Status sent = send_to(options, upstream, *first_);
    if (auto settled = settled_by(*first_, sent)) return settled;
    if (!first_->holding()) {
      json_response(writer_, 502, OrderedJson{{"error", "upstream failed: " + sent.error()}});
      return true;
    }
    return std::nullopt;
  }

  // The upstream refused the request we changed: `upstream` is the one as sent. When
  // this send gets no answer, the first 400 stands.
  bool resend(const UpstreamClientOptions& options, const UpstreamRequest& upstream) {
    RelaySink second(writer_, false, head_only_);
    const Status resent = send_to(options, upstream, second);
    if (auto settled = settled_by(second, resent)) return *settled;
    if (!writer_.start(400, first_->content_type(), std::nullopt)) return false;
    capture_.read_step(first_->held_body());
    if (!writer_.write(first_->held_body())) return false;
    info_ = call_info(attribution_, first_->head(), first_->content_type());
    capture_.finish();
    return writer_.finish();
  }

 private:
  Status send_to(const UpstreamClientOptions& options, const UpstreamRequest& upstream,
                 RelaySink& sink) {
    sink.set_capture(&capture_);
    sink.set_on_complete([this, &sink] { return complete(sink); });
    UpstreamOutcome outcome;
    return send_upstream_request(options, upstream, sink, outcome);
  }

  // Records the call once every byte of it is in and the agent is still there.
  bool complete(const RelaySink& sink) {
    if (!writer_.still_connected()) return false;
    info_ = call_info(attribution_, sink.head(), sink.content_type());
    capture_.finish();
    return true;
  }

  // The handler's result once the sink relayed an answer; none when it relayed nothing.
  std::optional<bool> settled_by(const RelaySink& sink, const Status& sent) {
    if (sink.ended()) return true;
    if (!sink.started()) return std::nullopt;
    if (!sent) return false;  // broken off mid-body: the agent must not see an end
    // Every byte is in and the agent is there: the call is recorded, and its last piece
    // leaves together with the end.
    if (!complete(sink)) return false;
    return writer_.write_last(sink.pending());
  }

  State& state_;
  const Attribution attribution_;
  ResponseWriter& writer_;
  const bool head_only_;
  std::optional<ProxiedCallInfo> info_;
  std::optional<CallRecordTicket> ticket_;
  ProxiedCallInfo recorded_;
  std::string recorded_body_;
  CapturingReader capture_;
  std::optional<RelaySink> first_;
};

// A call for an upstream: the configured one for its kind (or the prefix's), the agent's
// headers that matter, and the body asking for usage where a stream would not report it.
bool proxy_call(State& state, GatewayRequest request, const CallRoute& route,
                ResponseWriter& writer) {
  const std::shared_ptr<const store::Config> config = current_config(state);
  const bool anthropic = is_anthropic_path(route.path);
  std::string base = route.prefixed_base ? *route.prefixed_base
                                         : (anthropic ? config->gateway_anthropic_upstream
                                                      : config->gateway_openai_upstream);
  while (!base.empty() && base.back() == '/') base.pop_back();
  Attribution attribution;
  attribution.project = route.project;
  attribution.provider = provider_of(base);

  UpstreamRequest upstream;
  // Model routes take GET, PUT and DELETE as they are; anything else is a call.
  upstream.method = request.method == "GET" || request.method == "PUT" || request.method == "DELETE"
                        ? request.method
                        : std::string("POST");
  upstream.url = base + route.path;
  for (std::string_view name : kForwardedHeaders) {
    if (auto v = find_header(request.headers, name))
      upstream.headers.emplace_back(std::string(name), std::string(*v));
  }
  std::optional<std::string> modified;
  if (!anthropic) modified = with_usage_requested(request.body);
  // The body as sent is needed again only to resend a request that was changed.
  if (modified)
    upstream.body = std::move(*modified);
  else
    upstream.body = std::move(request.body);
  const bool changed = modified.has_value();
  attribution.headers = std::move(request.headers);

  const std::shared_ptr<const UpstreamClientOptions> options = state.shared_options();
  attribution.started_at = common::clock().steady_now();

  CallRelay relay(state, std::move(attribution), writer, request.method == "HEAD");
  if (auto settled = relay.send(*options, upstream, changed)) return *settled;
  upstream.body = request.body;
  return relay.resend(*options, upstream);
}

}  // namespace

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  return net::find_http_header(headers, name);
}

void json_response(ResponseWriter& writer, uint16_t status, const OrderedJson& value) {
  const std::string body = common::dump_json(value);
  if (!writer.start(status, "application/json", body.size())) return;
  writer.write_last(body);
}

GatewayRequestHandler::GatewayRequestHandler() : state_(std::make_unique<State>()) {}

GatewayRequestHandler::~GatewayRequestHandler() = default;

void GatewayRequestHandler::set_upstream_client_options(UpstreamClientOptions options) {
  auto shared = std::make_shared<const UpstreamClientOptions>(std::move(options));
  std::lock_guard lock(state_->options_mutex);
  state_->options = std::move(shared);
}

UpstreamClientOptions GatewayRequestHandler::upstream_client_options() const {
  return *state_->shared_options();
}

bool GatewayRequestHandler::handle(GatewayRequest request, ResponseWriter& writer) {
  State& state = *state_;
  const std::string_view target = request.target;
  const size_t qmark = target.find('?');
  const std::string path(target.substr(0, qmark));
  const std::string_view query =
      qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

  for (const OwnRoute& route : kOwnRoutes) {
    if (path == route.path) return route.answer(state, request, query, writer);
  }
  const CallRoute call = read_call_prefixes(state, request.headers, path);
  if (!is_proxied(call)) {
    json_response(writer, 404, OrderedJson{{"error", "not found"}, {"path", call.path}});
    return true;
  }
  return proxy_call(state, std::move(request), call, writer);
}

}  // namespace palimar::gateway
