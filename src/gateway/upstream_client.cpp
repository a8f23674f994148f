#include "gateway/upstream_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/text.h"

namespace palimar::gateway {

namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Idle clients by upstream: a client keeps its connections open, so the next call to the
// same upstream goes over a connection already made (no new connect, no new TLS
// handshake). A client is used by one call at a time.
struct Client {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the client's connections
  explicit operator bool() const { return easy && multi; }
};

void destroy(Client c) {
  if (c.easy) curl_easy_cleanup(c.easy);
  if (c.multi) curl_multi_cleanup(c.multi);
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
    Client c{curl_easy_init(), curl_multi_init()};
    if (!c) {
      destroy(c);
      return {};
    }
    return c;
  }

  void give_back(const std::string& key, Client c) {
    {
      std::lock_guard lock(mutex_);
      auto& clients = idle_[key];
      if (clients.size() < kIdlePerUpstream) {
        clients.push_back(c);
        return;
      }
    }
    destroy(c);
  }

 private:
  static constexpr size_t kIdlePerUpstream = 64;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Client>> idle_;
};

HandlePool& handle_pool() {
  // Never destroyed: a call may still be running while the process exits.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

// Handles are shared by calls to one origin with the same trust settings.
std::string pool_key(std::string_view url, const UpstreamClientOptions& options) {
  const size_t scheme = url.find("://");
  const size_t host_end = scheme == std::string_view::npos ? url.size() : url.find('/', scheme + 3);
  std::string key(url.substr(0, host_end));
  if (!options.extra_trust_anchor_pem.empty()) {
    key += '\n';
    key += std::to_string(std::hash<std::string>{}(options.extra_trust_anchor_pem));
  }
  return key;
}

// Beyond these an upstream head is refused as a failed call (no agent needs such a head,
// and the relay must not carry it).
constexpr size_t kMaxHeadLine = 65536;
constexpr size_t kMaxHead = 1024 * 1024;

struct Transfer {
  CURL* curl = nullptr;
  const UpstreamClientOptions* options = nullptr;
  UpstreamSink* sink = nullptr;
  UpstreamOutcome* outcome = nullptr;
  UpstreamHead head;
  size_t head_bytes = 0;
  bool head_too_large = false;
  std::chrono::steady_clock::time_point started;
};

bool is_header_end(std::string_view line) { return line == "\r\n" || line == "\n"; }

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (!t->outcome->head_received) {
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
    if (t->outcome->head_received) return n;  // trailers end the same way
    t->head.status = static_cast<uint16_t>(code);
    t->outcome->head_received = true;
    if (!t->sink->on_head(t->head)) {
      t->outcome->aborted_by_sink = true;
      return 0;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || t->outcome->head_received) return n;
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
  if (!t->outcome->head_received) {
    // curl only writes body bytes after the headers; be safe with odd servers.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->head.status = static_cast<uint16_t>(code);
    t->outcome->head_received = true;
    if (!t->sink->on_head(t->head)) {
      t->outcome->aborted_by_sink = true;
      return 0;
    }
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
  if (t->outcome->head_received) return 0;
  return common::clock().steady_now() - t->started > t->options->head_timeout ? 1 : 0;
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
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// Runs the transfer; after each round of what arrived, the sink sends on what it was
// given in that round at once (one write to the agent for several pieces that came in
// together, instead of one per piece).
CURLcode perform(const Client& client, UpstreamSink& sink, UpstreamOutcome& outcome) {
  if (curl_multi_add_handle(client.multi, client.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(client.multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(client.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == client.easy) rc = msg->data.result;
      }
    }
    if (!outcome.aborted_by_sink && !sink.flush(running == 0 && rc == CURLE_OK)) {
      outcome.aborted_by_sink = true;
      rc = CURLE_WRITE_ERROR;
      break;
    }
    if (running == 0) break;
    if (curl_multi_poll(client.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(client.multi, client.easy);
  return rc;
}

}  // namespace

Status send_upstream_request(const UpstreamClientOptions& options, const UpstreamRequest& request,
                             UpstreamSink& sink, UpstreamOutcome& outcome) {
  ensure_curl_initialised();
  outcome = {};
  const std::string key = pool_key(request.url, options);
  const Client client = handle_pool().take(key);
  if (!client) return make_error("could not create the HTTP client");
  struct GiveBack {
    const std::string& key;
    Client client;
    ~GiveBack() { handle_pool().give_back(key, client); }
  } give_back{key, client};
  // The handle's options start afresh; its open connections stay.
  curl_easy_reset(client.easy);

  Transfer t;
  t.curl = client.easy;
  t.options = &options;
  t.sink = &sink;
  t.outcome = &outcome;
  t.started = common::clock().steady_now();

  curl_slist* raw_headers = nullptr;
  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!usable_header_value(value)) continue;
    if (name == "content-type") has_content_type = true;
    if (name == "accept") has_accept = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  // curl would add headers of its own that the agent did not send.
  if (!has_content_type) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  if (!has_accept) raw_headers = curl_slist_append(raw_headers, "Accept:");
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                      &curl_slist_free_all);

  CURL* c = client.easy;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.head_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<int64_t>(1, options.idle_timeout.count() / 1000)));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!options.extra_trust_anchor_pem.empty()) {
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_trust_anchor);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options.extra_trust_anchor_pem);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = perform(client, sink, outcome);
  if (rc == CURLE_OK) return {};
  if (t.head_too_large) return make_error("the upstream's answer head is too large");
  if (rc == CURLE_ABORTED_BY_CALLBACK && !outcome.head_received) {
    return make_error("no response headers within " +
                      std::to_string(options.head_timeout.count() / 1000) + " s");
  }
  return make_error(curl_easy_strerror(rc));
}

}  // namespace palimar::gateway
