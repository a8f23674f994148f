#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/ascii_case.h"
#include "common/clock.h"

namespace palimar::net {

namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;  // an IPv6 address keeps its brackets
  std::string port;
};

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  // No scheme guessing: a URL names its scheme or is not one.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return std::nullopt;
  return UrlParts{common::to_lower_ascii(*scheme), common::to_lower_ascii(*host), *port};
}

// A thread sends its calls to few addresses, mostly the same one again: the last one it
// took apart is kept.
std::optional<UrlParts> split_url(std::string_view url) {
  thread_local std::string last_url;
  thread_local std::optional<UrlParts> last_parts;
  thread_local bool has_last = false;
  if (has_last && last_url == url) return last_parts;
  std::optional<UrlParts> parts = parse_url_parts(url);
  last_url.assign(url);
  last_parts = parts;
  has_last = true;
  return parts;
}

bool is_loopback_literal(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  const std::string text(host);
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;
}

// Idle clients by origin: a client keeps its connections open, so the next call to the
// same origin goes over a connection already made (no new connect, no new TLS
// handshake). A client is used by one call at a time.
// What curl waits for on the client's sockets and when it next wants to run, as it tells
// it: the call waits on exactly that and tells curl what happened, so curl reads and
// writes without first asking the system again whether it may.
struct Waits {
  std::vector<std::pair<curl_socket_t, int>> sockets;  // with CURL_POLL_IN, _OUT or _INOUT
  std::optional<std::chrono::steady_clock::time_point> run_at;
};

int on_socket_change(CURL*, curl_socket_t s, int what, void* user, void*) {
  auto& sockets = static_cast<Waits*>(user)->sockets;
  auto it =
      std::find_if(sockets.begin(), sockets.end(), [s](const auto& e) { return e.first == s; });
  if (what == CURL_POLL_REMOVE) {
    if (it != sockets.end()) sockets.erase(it);
  } else if (it == sockets.end()) {
    sockets.emplace_back(s, what);
  } else {
    it->second = what;
  }
  return 0;
}

int on_timer_change(CURLM*, long timeout_ms, void* user) {
  auto* waits = static_cast<Waits*>(user);
  if (timeout_ms < 0)
    waits->run_at.reset();
  else
    waits->run_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

struct Client {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the client's connections
  Waits* waits = nullptr;  // lives as long as the multi handle that reports into it
  explicit operator bool() const { return easy && multi && waits; }
};

void destroy(Client c) {
  if (c.easy) curl_easy_cleanup(c.easy);
  if (c.multi) curl_multi_cleanup(c.multi);
  delete c.waits;
}

void set_fixed_options(CURL* c);

Client make_client() {
  Client c{curl_easy_init(), curl_multi_init(), new (std::nothrow) Waits()};
  if (!c) {
    destroy(c);
    return {};
  }
  set_fixed_options(c.easy);
  curl_multi_setopt(c.multi, CURLMOPT_SOCKETFUNCTION, &on_socket_change);
  curl_multi_setopt(c.multi, CURLMOPT_SOCKETDATA, c.waits);
  curl_multi_setopt(c.multi, CURLMOPT_TIMERFUNCTION, &on_timer_change);
  curl_multi_setopt(c.multi, CURLMOPT_TIMERDATA, c.waits);
  return c;
}

class HandlePool {
 public:
  Client take(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(key);
      if (it != idle_.end() && !it->second.empty()) {
        Client c = it->second.back();
        it->second.pop_back();
        return c;
      }
    }
    return make_client();
  }

  void give_back(const std::string& key, Client c) {
    {
      std::lock_guard lock(mutex_);
      auto& clients = idle_[key];
      if (clients.size() < kIdlePerOrigin) {
        clients.push_back(c);
        return;
      }
    }
    destroy(c);
  }

  size_t idle_count() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [key, clients] : idle_) n += clients.size();
    return n;
  }

 private:
  static constexpr size_t kIdlePerOrigin = 64;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Client>> idle_;
};

HandlePool& handle_pool() {
  // Never destroyed: a call may still be running while the process exits.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

// Handles are shared by calls to one origin with the same trust settings.
std::string pool_key(std::string_view url, std::string_view origin,
                     const HttpClientOptions& options) {
  std::string key(origin.empty() ? url : origin);
  if (options.address_check) key += "\naddress-checked";
  if (!options.extra_trust_anchor_pem.empty()) {
    key += '\n';
    key += std::to_string(std::hash<std::string>{}(options.extra_trust_anchor_pem));
  }
  return key;
}

// Beyond these an answer's head is refused (no server we talk to needs such a head).
constexpr size_t kMaxHeadLine = 65536;
constexpr size_t kMaxHead = 1024 * 1024;

// curl's own default for how long a handle keeps the system's trust store.
constexpr long kCurlCaCacheSeconds = 24 * 60 * 60;

bool is_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpClientOptions* options = nullptr;
  HttpSink* sink = nullptr;
  HttpOutcome* outcome = nullptr;
  bool may_follow = false;  // a redirect answer of this hop is followed, not shown
  bool redirecting = false;
  HttpHead head;
  size_t head_bytes = 0;
  size_t body_bytes = 0;
  bool head_too_large = false;
  bool body_too_large = false;
  bool total_expired = false;
  bool idle_expired = false;
  bool stopped = false;
  std::chrono::steady_clock::time_point hop_started;
  std::chrono::steady_clock::time_point last_bytes;  // of the body, or the head's end
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

bool is_header_end(std::string_view line) { return line == "\r\n" || line == "\n"; }

bool deliver_head(Transfer* t) {
  t->outcome->head_received = true;
  t->last_bytes = common::clock().steady_now();
  if (!t->sink->on_head(t->head)) {
    t->outcome->aborted_by_sink = true;
    return false;
  }
  return true;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  const bool head_done = t->outcome->head_received || t->redirecting;
  if (!head_done) {
    t->head_bytes += n;
    if (n > kMaxHeadLine || t->head_bytes > kMaxHead) {
      t->head_too_large = true;
      return 0;
    }
  }
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer or the final one starts over.
    t->head.headers.clear();
    return n;
  }
  if (is_header_end(line)) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;
    if (head_done) return n;  // trailers end the same way
    t->head.status = static_cast<uint16_t>(code);
    if (t->may_follow && is_redirect_status(code) &&
        find_http_header(t->head.headers, "location")) {
      t->redirecting = true;  // its body is read and dropped; the next hop answers
      return n;
    }
    return deliver_head(t) ? n : 0;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || head_done) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->head.headers.emplace_back(std::string(name), std::string(value));
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirecting) return n;
  t->last_bytes = common::clock().steady_now();
  if (!t->outcome->head_received) {
    // curl only writes body bytes after the headers; be safe with odd servers.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->head.status = static_cast<uint16_t>(code);
    if (!deliver_head(t)) return 0;
  }
  t->body_bytes += n;
  if (t->options->max_body_bytes > 0 && t->body_bytes > t->options->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  if (!t->sink->on_body(std::string_view(data, n))) {
    t->outcome->aborted_by_sink = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->on_time_check) t->options->on_time_check();
  if (t->options->stop.stop_requested()) {
    t->stopped = true;
    return 1;
  }
  const auto now = common::clock().steady_now();
  if (t->deadline && now > *t->deadline) {
    t->total_expired = true;
    return 1;
  }
  if (t->redirecting) return 0;
  if (t->outcome->head_received) {
    if (now - t->last_bytes <= t->options->idle_timeout) return 0;
    t->idle_expired = true;
    return 1;
  }
  return now - t->hop_started > t->options->head_timeout ? 1 : 0;
}

CURLcode add_trust_anchor(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
  if (!bio || !store) return CURLE_SSL_CERTPROBLEM;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate of a system root is harmless
    X509_free(cert);
    ++added;
  }
  return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

bool usable_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; });
}

// Waits for what curl waits for, at most `limit`; the sockets that are ready with what
// they are ready for (CURL_CSELECT_*), none when the time ran out. A socket that is no
// longer open is forgotten, so that it cannot wake every wait at once.
std::vector<std::pair<curl_socket_t, int>> wait_for_sockets(Waits& waits, int limit_ms) {
  std::array<pollfd, 8> fds{};
  const size_t count = std::min(fds.size(), waits.sockets.size());
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = waits.sockets[i].first;
    const int what = waits.sockets[i].second;
    fds[i].events = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) |
                                       ((what & CURL_POLL_OUT) ? POLLOUT : 0));
  }
  std::vector<std::pair<curl_socket_t, int>> ready;
  const int n = ::poll(fds.data(), count, limit_ms);
  if (n <= 0) return ready;
  for (size_t i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    if (r == 0) continue;
    if (r & POLLNVAL) {
      std::erase_if(waits.sockets, [fd = fds[i].fd](const auto& e) { return e.first == fd; });
      continue;
    }
    int bits = 0;
    // A closed or broken connection is read, so that curl sees how it ended.
    if (r & (POLLIN | POLLHUP | POLLERR)) bits |= CURL_CSELECT_IN;
    if (r & POLLOUT) bits |= CURL_CSELECT_OUT;
    if (r & POLLERR) bits |= CURL_CSELECT_ERR;
    ready.emplace_back(fds[i].fd, bits);
  }
  return ready;
}

// Runs the transfer; after each round of what arrived, the sink sends on what it was
// given in that round at once (one write for several pieces that came in together,
// instead of one per piece). The transfer's time limits are checked at least once a
// second, also while nothing arrives.
CURLcode perform(const Client& client, Transfer& t) {
  if (curl_multi_add_handle(client.multi, client.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  Waits& waits = *client.waits;
  CURLcode rc = CURLE_OK;
  int running = 0;
  // Adding the transfer asked for a run at once.
  CURLMcode mc = curl_multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
  for (;;) {
    if (mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(client.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == client.easy) rc = msg->data.result;
      }
    }
    if (!t.redirecting && !t.outcome->aborted_by_sink &&
        !t.sink->flush(running == 0 && rc == CURLE_OK)) {
      t.outcome->aborted_by_sink = true;
      rc = CURLE_WRITE_ERROR;
      break;
    }
    if (running == 0) break;

    const auto now = std::chrono::steady_clock::now();
    if (waits.run_at && *waits.run_at <= now) {
      mc = curl_multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
      continue;
    }
    auto limit = std::chrono::milliseconds(1000);
    if (waits.run_at)
      limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(*waits.run_at - now));
    const auto ready = wait_for_sockets(waits, static_cast<int>(limit.count()));
    if (!ready.empty()) {
      for (const auto& [fd, bits] : ready) {
        mc = curl_multi_socket_action(client.multi, fd, bits, &running);
        if (mc != CURLM_OK) break;
      }
    } else if (waits.run_at && *waits.run_at <= std::chrono::steady_clock::now()) {
      mc = curl_multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
    } else if (!waits.sockets.empty()) {
      // A quiet second: the transfer runs without news, which checks its time limits.
      const curl_socket_t fd = waits.sockets.front().first;
      mc = curl_multi_socket_action(client.multi, fd, 0, &running);
    } else {
      mc = curl_multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
  }
  curl_multi_remove_handle(client.multi, client.easy);
  return rc;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto s = ms.count() / 1000;
  return std::to_string(s > 0 ? s : 1) + " s";
}

struct HopResult {
  Status status;
  std::optional<std::string> redirect_to;  // set when the answer was a redirect to follow
  long redirect_status = 0;
};

struct AddressGate {
  const std::function<bool(std::string_view)>* check = nullptr;
  bool refused = false;
  std::string refused_address;
};

std::string numeric_address(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* gate = static_cast<AddressGate*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const std::string text = numeric_address(&address->addr);
    if (text.empty() || !(*gate->check)(text)) {
      gate->refused = true;
      gate->refused_address = text.empty() ? "?" : text;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// A handle keeps its options from call to call (a reset would also cost each call the
// work of setting the defaults again). What never changes is set once, when the handle
// is made; everything else is assigned on every call, each to its value for this call
// or back to curl's default, so that nothing of an earlier call reaches the next one.
void set_fixed_options(CURL* c) {
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_bytes);
}

void set_call_options(CURL* c, const HttpRequest& request, const HttpClientOptions& options,
                      curl_slist* headers, std::chrono::milliseconds connect_limit, Transfer& t,
                      AddressGate& gate) {
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                   options.plain_http == PlainHttp::kRefused ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy ? "*" : nullptr);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!options.extra_trust_anchor_pem.empty()) {
    // A cached store would be shared with calls that do not trust this anchor.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_trust_anchor);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options.extra_trust_anchor_pem);
  } else {
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, kCurlCaCacheSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
  }
  if (gate.check) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &gate);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY, nullptr);
  }

  // Each branch leaves the method, the body and the head-only flag all three decided.
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

HopResult run_hop(const HttpClientOptions& options, const HttpRequest& request,
                  std::string_view origin, bool may_follow,
                  std::optional<std::chrono::steady_clock::time_point> deadline, HttpSink& sink,
                  HttpOutcome& outcome) {
  const std::string key = pool_key(request.url, origin, options);
  const Client client = handle_pool().take(key);
  if (!client) return {make_error("could not create the HTTP client"), std::nullopt};
  struct GiveBack {
    const std::string& key;
    Client client;
    ~GiveBack() { handle_pool().give_back(key, client); }
  } give_back{key, client};

  Transfer t;
  t.curl = client.easy;
  t.options = &options;
  t.sink = &sink;
  t.outcome = &outcome;
  t.may_follow = may_follow;
  t.hop_started = common::clock().steady_now();
  t.deadline = deadline;

  curl_slist* raw_headers = nullptr;
  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!usable_header_value(value) || !usable_header_value(name) || name.empty()) continue;
    if (common::equals_ascii_ci(name, "content-type")) has_content_type = true;
    if (common::equals_ascii_ci(name, "accept")) has_accept = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  // curl would add headers of its own that the caller did not ask for.
  if (!has_content_type) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  if (!has_accept) raw_headers = curl_slist_append(raw_headers, "Accept:");
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                      &curl_slist_free_all);

  auto connect_limit = options.head_timeout;
  if (options.total_timeout.count() > 0)
    connect_limit = std::min(connect_limit, options.total_timeout);

  CURL* c = client.easy;
  AddressGate gate;
  if (options.address_check) gate.check = &options.address_check;
  set_call_options(c, request, options, headers.get(), connect_limit, t, gate);

  const CURLcode rc = perform(client, t);
  if (gate.refused) {
    return {make_error("the address " + gate.refused_address + " may not be reached"),
            std::nullopt};
  }
  if (t.head_too_large) return {make_error("the answer's head is too large"), std::nullopt};
  if (t.body_too_large) {
    return {make_error("the answer is larger than " + std::to_string(options.max_body_bytes) +
                       " bytes"),
            std::nullopt};
  }
  if (t.stopped) return {make_error("stopped: the program is quitting"), std::nullopt};
  if (t.total_expired) {
    return {make_error("no complete answer within " + seconds_text(options.total_timeout)),
            std::nullopt};
  }
  if (t.idle_expired) {
    return {make_error("no data for " + seconds_text(options.idle_timeout)), std::nullopt};
  }
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && !outcome.head_received && !t.redirecting) {
      return {make_error("no response headers within " + seconds_text(options.head_timeout)),
              std::nullopt};
    }
    return {make_error(curl_easy_strerror(rc)), std::nullopt};
  }
  if (!t.redirecting) return {};
  char* target = nullptr;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
  if (!target) return {make_error("a redirect without a usable address"), std::nullopt};
  return {Status{}, std::string(target), static_cast<long>(t.head.status)};
}

Status check_url_parts(const std::optional<UrlParts>& parts, PlainHttp plain_http) {
  if (!parts) return make_error("not a usable address");
  if (parts->scheme == "https") return {};
  if (parts->scheme != "http") return make_error("only https addresses are allowed");
  switch (plain_http) {
    case PlainHttp::kAnyHost:
      return {};
    case PlainHttp::kLoopback:
      if (is_loopback_literal(parts->host)) return {};
      return make_error("plain http is allowed only to a loopback address");
    case PlainHttp::kRefused:
      break;
  }
  return make_error("only https addresses are allowed");
}

std::string origin_of(const std::optional<UrlParts>& parts) {
  if (!parts) return {};
  return parts->scheme + "://" + parts->host + ":" + parts->port;
}

void drop_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return common::equals_ascii_ci(h.first, name); });
}

}  // namespace

std::optional<std::string_view> find_http_header(const HttpHeaders& headers,
                                                 std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (common::equals_ascii_ci(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Status check_http_url(std::string_view url, PlainHttp plain_http) {
  ensure_curl_initialised();
  return check_url_parts(split_url(url), plain_http);
}

size_t idle_http_clients() { return handle_pool().idle_count(); }

std::string http_origin(std::string_view url) {
  ensure_curl_initialised();
  return origin_of(split_url(url));
}

Status http_send(const HttpClientOptions& options, const HttpRequest& request, HttpSink& sink,
                 HttpOutcome& outcome) {
  ensure_curl_initialised();
  outcome = {};
  // The address is taken apart once for the check, the origin and the handle's key.
  const auto parts = split_url(request.url);
  if (Status allowed = check_url_parts(parts, options.plain_http); !allowed) return allowed;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.total_timeout.count() > 0)
    deadline = common::clock().steady_now() + options.total_timeout;

  const std::string first_origin = origin_of(parts);
  std::string current_origin = first_origin;
  // The caller's request is sent as it is; a copy is made only for a redirect.
  std::optional<HttpRequest> redirected;
  for (int hop = 0;; ++hop) {
    const HttpRequest& sent = redirected ? *redirected : request;
    HopResult result =
        run_hop(options, sent, current_origin, options.max_redirects > 0, deadline, sink, outcome);
    if (!result.status) return result.status;
    if (!result.redirect_to) {
      outcome.final_url = sent.url;
      return {};
    }
    if (hop >= options.max_redirects) {
      return make_error("too many redirects (more than " + std::to_string(options.max_redirects) +
                        ")");
    }
    const std::string& target = *result.redirect_to;
    if (Status allowed = check_http_url(target, options.plain_http); !allowed) {
      return make_error("redirect refused: " + allowed.error());
    }
    if (options.redirect_check && !options.redirect_check(target)) {
      return make_error("redirect refused: the address is not allowed");
    }
    if (!redirected) redirected = request;
    HttpRequest& current = *redirected;
    current_origin = http_origin(target);
    // Credentials were meant for the first origin only.
    if (current_origin != first_origin) {
      drop_header(current.headers, "authorization");
      drop_header(current.headers, "cookie");
    }
    // As browsers do: 303 turns any request but HEAD into a GET, 301 and 302 turn a POST
    // into one; 307 and 308 repeat the request as it was.
    const long code = result.redirect_status;
    if ((code == 303 && current.method != "HEAD") ||
        ((code == 301 || code == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
      drop_header(current.headers, "content-type");
    }
    current.url = target;
  }
}

Result<HttpResponse> http_fetch(const HttpClientOptions& options, const HttpRequest& request) {
  class Collect final : public HttpSink {
   public:
    explicit Collect(HttpResponse& r) : r_(r) {}
    bool on_head(const HttpHead& head) override {
      r_.status = head.status;
      r_.headers = head.headers;
      return true;
    }
    bool on_body(std::string_view bytes) override {
      r_.body.append(bytes);
      return true;
    }

   private:
    HttpResponse& r_;
  };
  HttpResponse response;
  Collect sink(response);
  HttpOutcome outcome;
  PALIMAR_TRY(http_send(options, request, sink, outcome));
  response.final_url = outcome.final_url;
  return response;
}

}  // namespace palimar::net
