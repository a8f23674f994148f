/*
 * Checks SHA-256, HMAC, HKDF and AES-256-GCM against known answers, then constant-time comparison,
 * random bytes and hex output. Binary inputs come from unhex or run, and binary results are
 * compared as hex so that a mismatch can be read. Calls that can fail return an optional, and the
 * loops assert that it holds a value before dereferencing it, as reading an empty one is
 * undefined. The tests share no state.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace palimar::common {
namespace {

// Turns two hex digits at a time into one byte, so "cafe" gives 0xca 0xfe. Testing i + 1 < size
// ignores a lone last digit and handles empty input, where size() - 1 would wrap around. std::stoi
// throws if a pair does not start with a number.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Builds count consecutive byte values: run(0xf0, 10) is 0xf0 to 0xf9. The cast keeps the low
// eight bits, so run(0xb0, 80) ends exactly at 0xff and a longer run would go on from 0x00.
std::string run(unsigned char from, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(from + i));
  return out;
}

TEST(Sha256, KnownAnswersOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fit one 64-byte block, but the padding marker and the 8-byte length bring them
  // to 65, so the hash needs a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(two_blocks),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256("abc").size(), kSha256Size);

  Sha256 h;
  // Feeding single bytes shows that the digest does not depend on how the input is cut. The view
  // needs its length of 1 because a lone char has no terminator after it.
  for (char c : two_blocks) h.update(std::string_view(&c, 1));
  h.update("");
  EXPECT_EQ(h.final_hex(), sha256_hex(two_blocks));
}

TEST(HmacSha256, Rfc4231TestCases) {
  // SHA-256 works on 64-byte blocks, and HMAC first hashes a key longer than that. With 131 bytes
  // the two long_key rows take that path.
  const std::string long_key(131, '\xaa');
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {run(1, 25), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.data;
  // An empty key is a valid HMAC key, not a failure.
  EXPECT_EQ(hmac_sha256("", "").size(), kSha256Size);
}

// HKDF makes its output from 32-byte blocks numbered by a single byte, so 255 * 32 = 8160 bytes is
// the most it can give. The row of 82 bytes takes two whole blocks and 18 bytes of a third.
TEST(HkdfSha256, Rfc5869TestCasesAndLimits) {
  struct Case {
    std::string ikm, salt, info;
    std::size_t length;
    std::string okm;
  } cases[] = {
      {std::string(22, '\x0b'), run(0, 13), run(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {run(0, 80), run(0x60, 80), run(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // The table lists ikm before salt while the call takes the salt first. They are all strings,
    // so the compiler would not notice a swap.
    auto okm = hkdf_sha256(c.salt, c.ikm, c.info, c.length);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(to_hex(*okm), c.okm);
  }
  EXPECT_FALSE(hkdf_sha256("s", "k", "i", 0).has_value());
  EXPECT_FALSE(hkdf_sha256("s", "k", "i", 255 * 32 + 1).has_value());
  EXPECT_TRUE(hkdf_sha256("s", "k", "i", 255 * 32).has_value());
}

// The AES-256 cases of the GCM submission's test vectors (cases 13 to 16).
TEST(Aes256Gcm, KnownAnswersAndTamperedInputs) {
  const std::string zero_key(32, '\0');
  const std::string zero_iv(12, '\0');
  const std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string iv = unhex("cafebabefacedbaddecaf888");
  const std::string p15 = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b391aafd255");
  // Kept as hex, unlike p15, because it is joined to the tag's hex in the table. There substr(0,
  // 120) counts hex digits and so matches the 60 bytes taken from p15.
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
      "56828838c5f61e6393ba7a0abcc9f662898015ad";
  const std::string aad16 = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // sealed_hex is the ciphertext followed by the 16-byte tag. With an empty plaintext, as in the
  // first row, it is the tag alone, 32 hex digits.
  struct Case {
    std::string key, iv, plaintext, aad, sealed_hex;
  } cases[] = {
      {zero_key, zero_iv, "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero_key, zero_iv, std::string(16, '\0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {key, iv, p15, "", c15 + "b094dac5d93471bdec1a502270e3cc6c"},
      {key, iv, p15.substr(0, 60), aad16, c15.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    auto sealed = aes_256_gcm_seal(c.key, c.iv, c.plaintext, c.aad);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(to_hex(*sealed), c.sealed_hex);
    auto opened = aes_256_gcm_open(c.key, c.iv, *sealed, c.aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, c.plaintext);

    // The last byte belongs to the tag, so this change is possible even when the ciphertext is
    // empty.
    std::string flipped = *sealed;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    EXPECT_FALSE(aes_256_gcm_open(c.key, c.iv, flipped, c.aad).has_value());
    std::string other_key = c.key;
    // The changed key is still 32 bytes long, so the refusal has to come from the tag check and
    // not from the size check.
    other_key[0] = static_cast<char>(other_key[0] ^ 0x80);
    EXPECT_FALSE(aes_256_gcm_open(other_key, c.iv, *sealed, c.aad).has_value());
    // The additional data is not part of the sealed text but is covered by the tag, so opening
    // needs exactly the bytes used for sealing.
    EXPECT_FALSE(aes_256_gcm_open(c.key, c.iv, *sealed, c.aad + "x").has_value());
  }
  // Wrong sizes are refused rather than padded or cut.
  EXPECT_FALSE(aes_256_gcm_seal(std::string(16, 'k'), zero_iv, "x").has_value());
  // GCM as such allows other nonce lengths, but this wrapper refuses 16 bytes. The 15-byte input
  // on the next line is too short to hold even a tag.
  EXPECT_FALSE(aes_256_gcm_seal(zero_key, std::string(16, 'n'), "x").has_value());
  EXPECT_FALSE(aes_256_gcm_open(zero_key, zero_iv, std::string(15, 't')).has_value());
}

TEST(ConstantTimeEqualAndRandom, Behaviour) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  // The explicit lengths put the difference behind a NUL. A comparison that stopped at the NUL
  // would call these equal.
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));

  // A set drops duplicates, so 16 draws leave 16 entries only if no two are alike. For 16-byte
  // random values a chance repeat is negligible.
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto r = random_bytes(16);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 16u);
    seen.insert(*r);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(random_bytes(0).value(), "");
  // Where char is signed, 0x80 and 0xff are negative and would print wrongly unless taken as
  // unsigned. The leading NUL is why the length is given.
  EXPECT_EQ(to_hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

}  // namespace
}  // namespace palimar::common
