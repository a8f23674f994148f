// The Location header of a relay's redirect: whatever the server sends, a followed
// redirect stays on the relay's own host and puts nothing but visible ASCII on the
// request line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "companion/relay_client.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view location(reinterpret_cast<const char*>(data), size);
  auto next = companion::relay_redirect_url("ws://Relay.Example:8080/v1/room/r/k/socket", location);
  if (!next) return 0;
  const std::string& url = *next;
  std::string lower;
  for (char c : url) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (!lower.starts_with("ws://relay.example:") && !lower.starts_with("ws://relay.example/"))
    std::abort();
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) std::abort();
  // What was followed reads back as the same address.
  auto again = companion::relay_redirect_url(url, url);
  if (!again || *again != url) std::abort();
  return 0;
}
