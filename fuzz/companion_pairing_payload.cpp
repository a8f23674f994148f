// The pairing payload a phone reads from the QR code, made from outside text: the device
// name typed on the page (first line) and the addresses (one per further line; interface
// names and the stored relay room end up here). The payload must read back through the
// strict reader with exactly the fields it was made from, and the SVG must carry none of
// the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "companion/pairing.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (true) {
    const size_t nl = in.find('\n');
    lines.emplace_back(in.substr(0, nl));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  const std::string name = lines.front();
  const std::vector<std::string> urls(lines.begin() + 1, lines.end());
  auto info =
      companion::build_pairing_info("0123456789abcdef", name, "c2VjcmV0", 1700000000000, urls);
  if (!info) return 0;  // beyond what one QR code holds
  auto back = common::parse_json((*info)["qrPayload"].get<std::string>());
  if (!back || !back->is_object() || back->size() != 6) std::abort();
  if ((*back)["v"] != 2 || (*back)["deviceId"] != "0123456789abcdef") std::abort();
  // Invalid UTF-8 is replaced on the way out, so only valid input must come back as it was.
  if (!(*back)["name"].is_string()) std::abort();
  if (common::is_valid_utf8(name) && (*back)["name"].get<std::string>() != name) std::abort();
  if (!(*back)["urls"].is_array() || (*back)["urls"].size() != urls.size()) std::abort();
  const std::string svg = (*info)["qrSvg"].get<std::string>();
  for (char c : svg)
    if (c == '<' || c == '>' || c == '"' || c == '=' || c == '/' || c == ' ' || c == '\n' ||
        c == '#' || c == '%' || c == '.' || c == ':' || c == '-' || c == '?' || c == '(' ||
        c == ')' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      continue;
    else
      std::abort();
  return 0;
}
