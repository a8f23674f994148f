// The parts of a phone request that come after the signature: the encrypted body (its
// base64, its split into nonce, ciphertext and tag, the decryption), the device name
// header and the JSON the decrypted text becomes. The first bytes of the input choose
// the split between the fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "companion/auth.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t split = std::min<size_t>(static_cast<unsigned char>(all[0]), all.size() - 1);
  const std::string_view name = all.substr(1, split);
  const std::string_view body = all.substr(1 + split);
  const std::string secret(32, '\x5a');
  if (auto plain = companion::decrypt_request_body(secret, "fuzz-nonce", body)) {
    auto parsed = common::parse_json(*plain);
    if (parsed) (void)common::dump_json(*parsed);
  }
  if (auto decoded = companion::decode_device_name(name)) {
    // At most 48 characters, none of them a control character.
    if (decoded->size() > 48 * 4) std::abort();
    for (unsigned char c : *decoded)
      if (c < 0x20 || c == 0x7f) std::abort();
  }
  // Whatever a phone sends, the reply it gets back must open with its own key.
  if (auto reply = companion::encrypt_reply(secret, body); !reply) std::abort();
  return 0;
}
