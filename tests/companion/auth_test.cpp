#include "companion/auth.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/crypto.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

using namespace std::chrono_literals;

std::string url64(std::string_view bytes) {
  return common::base64_encode(bytes, common::Base64Alphabet::kUrl, false);
}

TEST(CompanionLimiter, TwentyForAPeerAHundredTwentyForLoopbackAndAMinuteAfterTheLast) {
  palimar::testing::ScopedClock clock;
  reset_auth_tables(now_ms());
  struct Case {
    std::string peer;
    int limit;
  } cases[] = {{"192.168.1.5", 20}, {"127.0.0.1", 120}, {"::1", 120}, {"local", 120}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.limit - 1; ++i) record_auth_failure(c.peer);
    EXPECT_FALSE(check_auth_limiter(c.peer)) << c.peer;
    record_auth_failure(c.peer);
    auto refused = check_auth_limiter(c.peer);
    ASSERT_TRUE(refused) << c.peer;
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->body, R"({"error":"too many failed attempts, retry in a minute"})");
    EXPECT_FALSE(check_auth_limiter("10.0.0.9")) << "another peer is served";
  }
  // A refused request is not counted: the block ends a minute after the last failure.
  clock->advance(59999ms);
  EXPECT_TRUE(check_auth_limiter("192.168.1.5"));
  clock->advance(1ms);
  EXPECT_FALSE(check_auth_limiter("192.168.1.5"));
  // A success clears the count.
  for (int i = 0; i < 19; ++i) record_auth_failure("192.168.1.6");
  clear_auth_failures("192.168.1.6");
  record_auth_failure("192.168.1.6");
  EXPECT_FALSE(check_auth_limiter("192.168.1.6"));
}

TEST(CompanionNonces, KeptWhileTheirStampIsInsideTheWindow) {
  palimar::testing::ScopedClock clock;
  reset_auth_tables(now_ms());
  const int64_t ahead = now_ms() + 299000;  // a phone clock 299 s ahead
  EXPECT_FALSE(remember_request_nonce("dev", "n1", ahead));
  EXPECT_TRUE(remember_request_nonce("dev", "n1", ahead));
  EXPECT_FALSE(remember_request_nonce("other", "n1", ahead)) << "per device";
  // 301 s later the stamp is still acceptable (it is now 2 s behind): the nonce must
  // still be known, or the same request could be sent again.
  clock->advance(301s);
  EXPECT_TRUE(remember_request_nonce("dev", "n1", ahead));
  // Once the stamp has left the window the request is refused for its stamp anyway.
  clock->advance(299s);
  EXPECT_FALSE(remember_request_nonce("dev", "n1", ahead));
  // Overflowing stamps do not wrap.
  EXPECT_FALSE(remember_request_nonce("dev", "max", INT64_MAX));
  EXPECT_TRUE(remember_request_nonce("dev", "max", INT64_MAX));
}

TEST(CompanionNonces, AFullTableRefusesInsteadOfForgetting) {
  palimar::testing::ScopedClock clock;
  reset_auth_tables(now_ms());
  const int64_t stamp = now_ms();
  int fresh = 0;
  for (int i = 0; i < 200001; ++i)
    if (!remember_request_nonce("dev", std::to_string(i), stamp)) ++fresh;
  EXPECT_EQ(fresh, 200000);
  clock->advance(301s);
  EXPECT_FALSE(remember_request_nonce("dev", "later", now_ms()));
}

TEST(CompanionSignature, SignedTextAndStrictSignatureText) {
  const std::string secret(32, 's');
  const std::string body = "ciphertext";
  const std::string signed_text =
      "POST\n/companion/v1/run\n1700000000000\nnonce-1\n" + common::sha256_hex(body);
  const std::string mac = common::hmac_sha256(secret, signed_text);
  EXPECT_TRUE(verify_request_signature(secret, "POST", "/companion/v1/run", "1700000000000",
                                       "nonce-1", body, url64(mac)));
  const struct {
    const char* what;
    std::string sig;
  } refused[] = {
      {"padded", common::base64_encode(mac, common::Base64Alphabet::kUrl, true)},
      {"standard alphabet", common::base64_encode(std::string(32, '\xfb'))},
      {"short", url64(mac.substr(0, 31))},
      {"other key", url64(common::hmac_sha256("x", signed_text))},
      {"empty", ""},
  };
  for (const auto& r : refused)
    EXPECT_FALSE(verify_request_signature(secret, "POST", "/companion/v1/run", "1700000000000",
                                          "nonce-1", body, r.sig))
        << r.what;
  EXPECT_FALSE(verify_request_signature(secret, "post", "/companion/v1/run", "1700000000000",
                                        "nonce-1", body, url64(mac)));
}

TEST(CompanionDeviceName, DecodingTable) {
  const std::string sixty(60, 'a');
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"%E6%89%8B%E6%9C%BA", "手机"},
      {"  Pixel%207  ", "Pixel 7"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {sixty, std::string(48, 'a')},
      {"%01%02%7F%C2%85", std::nullopt},
      {"%FF", "\xEF\xBF\xBD"},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_device_name(c.in), c.out) << c.in;
}

TEST(CompanionBodies, RequestAndReplyEncryption) {
  const std::string secret(32, '\x07');
  const std::string nonce = "the-nonce";
  auto seal = [&](std::string_view plain) {
    auto key = common::hkdf_sha256(nonce, secret, kRequestLabel, 32);
    const std::string iv(12, '\x01');
    return url64(iv + *common::aes_256_gcm_seal(*key, iv, plain));
  };
  EXPECT_EQ(decrypt_request_body(secret, nonce, " " + seal(R"({"a":1})") + "\n"), R"({"a":1})");
  EXPECT_EQ(decrypt_request_body(secret, nonce, seal("")), "");  // 28 bytes
  EXPECT_FALSE(decrypt_request_body(secret, nonce, url64(std::string(27, 'x'))));
  EXPECT_FALSE(decrypt_request_body(secret, "other-nonce", seal("x")));
  EXPECT_FALSE(decrypt_request_body(secret, nonce, seal("x") + "="));

  auto reply = encrypt_reply(secret, R"({"ok":true})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->res_nonce.size(), 22u);
  auto raw = common::base64_decode(reply->body, common::Base64Alphabet::kUrl,
                                   common::Base64Padding::kForbidden);
  ASSERT_TRUE(raw);
  auto key = common::hkdf_sha256(reply->res_nonce, secret, kResponseLabel, 32);
  EXPECT_EQ(common::aes_256_gcm_open(*key, raw->substr(0, 12), raw->substr(12)), R"({"ok":true})");
}

TEST(CompanionHead, StampsAreCheckedBeforeTheDeviceAndNeverOverflow) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  const int64_t started = now_ms();
  reset_auth_tables(started);
  auto request = [](std::string ts) {
    common::IncomingRequest r;
    r.method = "GET";
    r.target = "/companion/v1/snapshot";
    r.peer = "192.168.7.7";
    r.headers = {{"X-PM-Device", "0123456789abcdef"},
                 {"x-pm-ts", ts},
                 {"x-pm-nonce", "n"},
                 {"x-pm-sig", "s"}};
    return r;
  };
  const std::string cases[] = {std::to_string(started - 1),  // from before the start
                               "9223372036854775807",
                               "-9223372036854775808",
                               "99999999999999999999",
                               "12x",
                               "",
                               "+",
                               std::to_string(started + 301000)};
  for (const auto& ts : cases) {
    auto head = check_request_head(request(ts), "/companion/v1/snapshot");
    ASSERT_TRUE(std::holds_alternative<AuthRefusal>(head)) << ts;
    EXPECT_EQ(std::get<AuthRefusal>(head).status, 401) << ts;
  }
  // Each counted; a request without its headers is refused but not counted.
  for (int i = 0; i < 12; ++i) {
    common::IncomingRequest bare;
    bare.peer = "192.168.7.7";
    (void)check_request_head(bare, "/x");
  }
  for (int i = 0; i < 20 - 8 - 1; ++i) record_auth_failure("192.168.7.7");
  EXPECT_FALSE(check_auth_limiter("192.168.7.7"));
  record_auth_failure("192.168.7.7");
  EXPECT_TRUE(check_auth_limiter("192.168.7.7"));
  // A good stamp for an unknown device is refused too.
  clock->advance(1s);
  auto unknown = check_request_head(request(std::to_string(now_ms())), "/x");
  EXPECT_TRUE(std::holds_alternative<AuthRefusal>(unknown));
}

}  // namespace
}  // namespace palimar::companion
