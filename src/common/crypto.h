#pragma once
// The cryptographic primitives the program needs, on OpenSSL's EVP interface. Byte strings
// travel as std::string; every function that can fail answers std::nullopt rather than
// throwing, so a request path can turn a failure into its own reply.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palimar::common {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// Lower-case hexadecimal of arbitrary bytes.
std::string to_hex(std::string_view bytes);

// The 32 raw bytes of SHA-256, and the same as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 over pieces that arrive one by one (a streamed body, a large file).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Ends the hash; the object must not be updated afterwards.
  std::string final_raw();
  std::string final_hex();

 private:
  void* ctx_;  // EVP_MD_CTX*
};

// HMAC-SHA256 of data under key: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// HKDF-SHA256 (extract then expand, RFC 5869). length is at most 255 * 32.
std::optional<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                       std::string_view info, std::size_t length);

// AES-256-GCM with a 96-bit nonce and a 128-bit tag. seal answers ciphertext ‖ tag; open
// takes the same and answers the plaintext, or nothing when the key, nonce or tag is wrong.
std::optional<std::string> aes_256_gcm_seal(std::string_view key, std::string_view nonce,
                                            std::string_view plaintext, std::string_view aad = {});
std::optional<std::string> aes_256_gcm_open(std::string_view key, std::string_view nonce,
                                            std::string_view ciphertext_and_tag,
                                            std::string_view aad = {});

// Equal length and equal bytes, every byte looked at whatever the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

// Bytes from the system's cryptographic random source; nothing when it fails.
std::optional<std::string> random_bytes(std::size_t count);

}  // namespace palimar::common
