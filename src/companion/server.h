#pragma once
// The companion server: the HTTP endpoint a paired phone calls under /companion/v1/,
// directly or through a relay that reaches it on 127.0.0.1. Every request but the health
// check, OPTIONS and the ticketed raw transfers is signed and carries an encrypted body;
// every reply to it is encrypted back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "companion/auth.h"
#include "companion/delegate.h"
#include "net/http_server.h"

namespace palimar::companion {

// Binds the port or one of the next three (never beyond 65534), on all interfaces when
// `lan`; a running server answers its port and ignores the arguments. Its routes act
// through `desktop`, which the server keeps until it stops.
Result<uint16_t> start_companion_server(uint16_t port, bool lan,
                                        std::shared_ptr<CompanionDelegate> desktop);
void stop_companion_server();
bool companion_server_running();
uint16_t companion_server_port();

// Writes one JSON reply: bumps the change counter for a 200 to a POST, encrypts for the
// device when `auth` is given.
void send_companion_json(net::HttpResponseWriter& writer, std::string_view method, uint16_t status,
                         const DeviceAuth* auth, const OrderedJson& value);

// The router: one reply for every authenticated request.
void route_companion_api(CompanionDelegate& desktop, net::HttpResponseWriter& writer,
                         const net::IncomingRequest& request, std::string_view path,
                         const DeviceAuth& auth, const Json& body);
// The long poll: answers once the change counter differs from `since`, or after 10 s.
OrderedJson serve_change_feed(std::optional<std::string_view> since);

// Whether a phone may read, open or attach the path.
bool is_allowed_file(const std::filesystem::path& path);
// Whether the path lies where a phone may reach, whether or not a file is there.
bool in_allowed_folder(const std::filesystem::path& path);
// A phone's text as it may be stored or shown: valid UTF-8, without control characters
// (tab and line breaks kept unless `keep_breaks` is false) and without bidirectional
// controls.
std::string clean_phone_text(std::string_view text, bool keep_breaks = true);
std::filesystem::path ensure_inbox_dir();

// Requests waiting in the event feed now (for tests).
size_t feed_waiters();

}  // namespace palimar::companion
