#include "gateway/upstream_client.h"

namespace palimar::gateway {

Status send_upstream_request(const UpstreamClientOptions& options, const UpstreamRequest& request,
                             UpstreamSink& sink, UpstreamOutcome& outcome) {
  net::HttpClientOptions client;
  client.head_timeout = options.head_timeout;
  client.idle_timeout = options.idle_timeout;
  client.plain_http = net::PlainHttp::kAnyHost;
  client.max_redirects = 0;
  client.extra_trust_anchor_pem = options.extra_trust_anchor_pem;
  client.on_time_check = options.on_time_check;
  return net::http_send(client, request, sink, outcome);
}

}  // namespace palimar::gateway
