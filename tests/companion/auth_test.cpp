#include "companion/auth.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base64.h"
#include "common/crypto.h"
#include "companion/companion.h"
#include "companion/device_store.h"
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
  Companion companion;
  struct Case {
    std::string peer;
    int limit;
  } cases[] = {{"192.168.1.5", 20}, {"127.0.0.1", 120}, {"::1", 120}, {"local", 120}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.limit - 1; ++i) companion.limiter().record_failure(c.peer);
    EXPECT_FALSE(companion.limiter().check(c.peer)) << c.peer;
    companion.limiter().record_failure(c.peer);
    auto refused = companion.limiter().check(c.peer);
    ASSERT_TRUE(refused) << c.peer;
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->body, R"({"error":"too many failed attempts, retry in a minute"})");
    EXPECT_FALSE(companion.limiter().check("10.0.0.9")) << "another peer is served";
  }
  // A refused request is not counted: the block ends a minute after the last failure.
  clock->advance(59999ms);
  EXPECT_TRUE(companion.limiter().check("192.168.1.5"));
  clock->advance(1ms);
  EXPECT_FALSE(companion.limiter().check("192.168.1.5"));
  // A success clears the count.
  for (int i = 0; i < 19; ++i) companion.limiter().record_failure("192.168.1.6");
  companion.limiter().clear("192.168.1.6");
  companion.limiter().record_failure("192.168.1.6");
  EXPECT_FALSE(companion.limiter().check("192.168.1.6"));
}

TEST(CompanionNonces, KeptUntilTheLaterOfStampAndFirstSightPlusTheWindow) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  forget_nonces_in_memory();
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
  // A stamp from behind is kept a window after it was first seen, not after the stamp.
  const int64_t behind = now_ms() - 200000;
  EXPECT_FALSE(remember_request_nonce("dev", "late", behind));
  clock->advance(299s);
  EXPECT_TRUE(remember_request_nonce("dev", "late", behind));
  // Overflowing stamps do not wrap.
  EXPECT_FALSE(remember_request_nonce("dev", "max", INT64_MAX));
  EXPECT_TRUE(remember_request_nonce("dev", "max", INT64_MAX));
}

TEST(CompanionNonces, ANewProcessReadsThePrivateFileAndDropsWhatExpired) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  forget_nonces_in_memory();
  EXPECT_FALSE(remember_request_nonce("dev", "kept", now_ms()));
  EXPECT_FALSE(remember_request_nonce("dev", std::string(70000, 'n'), now_ms()));
  EXPECT_EQ(std::filesystem::status(nonce_table_path()).permissions(),
            std::filesystem::perms(0600));
  const std::string text = palimar::testing::read_text(nonce_table_path());
  EXPECT_EQ(text.find("dev"), std::string::npos) << "only hashes are written";
  EXPECT_LT(text.size(), 200u) << "a long nonce costs the file no more than a short one";

  forget_nonces_in_memory();  // as the next program start
  EXPECT_TRUE(remember_request_nonce("dev", "kept", now_ms()));
  clock->advance(301s);
  forget_nonces_in_memory();
  EXPECT_FALSE(remember_request_nonce("dev", "kept", now_ms()));

  // A damaged file costs nothing but its own lines.
  palimar::testing::write_text(nonce_table_path(), "garbage\n12 short\n");
  forget_nonces_in_memory();
  EXPECT_FALSE(remember_request_nonce("dev", "new", now_ms()));
}

TEST(CompanionNonces, AFullTableRefusesInsteadOfForgetting) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  forget_nonces_in_memory();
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
      {"Pixel%E2%80%AEgpj.exe%E2%81%A6%E2%80%8F", "Pixelgpj.exe"},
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

// A device whose secret is still in companion.json, as an older build left it.
constexpr const char* kLiveId = "0123456789abcdef";
const std::string kLiveSecret(32, 'L');

void write_live_device(int64_t now) {
  palimar::testing::write_text(device_store_path(),
                               R"({"devices":[{"id":"0123456789abcdef","secret":")" +
                                   url64(kLiveSecret) + R"(","paired":true,"expiresAt":)" +
                                   std::to_string(now + 86400000) + "}]}");
}

net::IncomingRequest signed_head(const std::string& device, const std::string& ts,
                                 const std::string& peer, const std::string& nonce = "n") {
  net::IncomingRequest r;
  r.method = "GET";
  r.target = "/companion/v1/snapshot";
  r.peer = peer;
  const std::string text =
      "GET\n/companion/v1/snapshot\n" + ts + "\n" + nonce + "\n" + common::sha256_hex("");
  r.headers = {{"X-PM-Device", device},
               {"x-pm-ts", ts},
               {"x-pm-nonce", nonce},
               {"x-pm-sig", url64(common::hmac_sha256(kLiveSecret, text))}};
  return r;
}

TEST(CompanionHead, StampsAreCheckedAndNeverOverflow) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  Companion companion;
  const int64_t now = now_ms();
  write_live_device(now);
  const struct {
    std::string ts;
    bool passes;
  } cases[] = {{std::to_string(now - 30000), true},  // a phone 30 s behind
               {"+" + std::to_string(now + 299000), true},
               {"9223372036854775807", false},
               {"-9223372036854775808", false},
               {"99999999999999999999", false},
               {"12x", false},
               {"", false},
               {"+", false},
               {std::to_string(now + 301000), false},
               {std::to_string(now - 301000), false}};
  int refused = 0;
  for (const auto& c : cases) {
    auto head = check_request_head(companion, signed_head(kLiveId, c.ts, "192.168.7.7"), "/x");
    EXPECT_EQ(std::holds_alternative<HeadCheck>(head), c.passes) << c.ts;
    if (!c.passes) {
      ++refused;
      EXPECT_EQ(std::get<AuthRefusal>(head).status, 401) << c.ts;
    }
  }
  // Each refusal counted on the peer; a request without its headers is not counted.
  for (int i = 0; i < 12; ++i) {
    net::IncomingRequest bare;
    bare.peer = "192.168.7.7";
    (void)check_request_head(companion, bare, "/x");
  }
  for (int i = 0; i < 20 - refused - 1; ++i) companion.limiter().record_failure("192.168.7.7");
  EXPECT_FALSE(companion.limiter().check("192.168.7.7"));
  companion.limiter().record_failure("192.168.7.7");
  EXPECT_TRUE(companion.limiter().check("192.168.7.7"));
}

TEST(CompanionHead, StrangersOnTheRelaySpendTheLoopbackAllowanceNotThePhones) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedClock clock;
  Companion companion;
  forget_nonces_in_memory();
  write_live_device(now_ms());
  const std::string ts = std::to_string(now_ms());
  // Strangers relayed from 127.0.0.1: unknown devices and bad signatures for the phone's.
  for (int i = 0; i < 100; ++i)
    (void)check_request_head(companion, signed_head("ffffffffffffffff", ts, "127.0.0.1"), "/x");
  for (int i = 0; i < 20; ++i) {
    auto forged = signed_head(kLiveId, ts, "127.0.0.1", "forged" + std::to_string(i));
    forged.headers.back().second = url64(std::string(32, 'x'));
    auto head = check_request_head(companion, forged, "/x");
    ASSERT_TRUE(std::holds_alternative<HeadCheck>(head));
    auto refusal = check_request_body(companion, forged, "/companion/v1/snapshot",
                                      std::get<HeadCheck>(head), "");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 401);
  }
  const bool blocked = companion.limiter().check("127.0.0.1").has_value();
  ASSERT_TRUE(blocked);
  auto stranger =
      check_request_head(companion, signed_head("ffffffffffffffff", ts, "127.0.0.1"), "/x", true);
  ASSERT_TRUE(std::holds_alternative<AuthRefusal>(stranger));
  EXPECT_EQ(std::get<AuthRefusal>(stranger).status, 429);

  // The phone itself, relayed too, is still served.
  auto phone = signed_head(kLiveId, ts, "127.0.0.1", "good");
  auto head = check_request_head(companion, phone, "/x", blocked);
  ASSERT_TRUE(std::holds_alternative<HeadCheck>(head));
  EXPECT_FALSE(check_request_body(companion, phone, "/companion/v1/snapshot",
                                  std::get<HeadCheck>(head), ""));

  // What only the device's own requests can cause (a replay of a signed request) spends the
  // device's allowance.
  for (int i = 0; i < 20; ++i) {
    auto again = check_request_head(companion, phone, "/x");
    ASSERT_TRUE(std::holds_alternative<HeadCheck>(again)) << i;
    EXPECT_TRUE(check_request_body(companion, phone, "/companion/v1/snapshot",
                                   std::get<HeadCheck>(again), ""));
  }
  auto spent =
      check_request_head(companion, signed_head(kLiveId, ts, "192.168.1.2", "fresh"), "/x");
  ASSERT_TRUE(std::holds_alternative<AuthRefusal>(spent));
  EXPECT_EQ(std::get<AuthRefusal>(spent).status, 429);
}

}  // namespace
}  // namespace palimar::companion
