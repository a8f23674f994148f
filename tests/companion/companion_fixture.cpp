/*
 * Turns what a handler wrote back into JSON text for the suites, opening the body first when the
 * nonce header shows it was encrypted.
 */
#include "companion_fixture.h"

#include "common/base64.h"
#include "common/crypto.h"
#include "companion/auth.h"

namespace palimar::companion::testing {

std::string reply_text(const CapturingWriter& writer, const std::string& secret) {
  auto it = writer.headers.find("x-pm-res-nonce");
  if (it == writer.headers.end()) return writer.body;
  auto raw = common::base64_decode(writer.body, common::Base64Alphabet::kUrl,
                                   common::Base64Padding::kForbidden);
  // 12 bytes of nonce and 16 of GCM tag make 28, so shorter data cannot hold both.
  if (!raw || raw->size() < 28) return "<bad base64>";
  auto key = common::hkdf_sha256(it->second, secret, kResponseLabel, 32);
  auto plain = common::aes_256_gcm_open(*key, raw->substr(0, 12), raw->substr(12));
  return plain ? *plain : "<bad tag>";
}

}  // namespace palimar::companion::testing
