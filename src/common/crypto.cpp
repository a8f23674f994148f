/*
 * Wraps OpenSSL's EVP interface for hashing, HMAC, HKDF, AES-256-GCM and random bytes, taking
 * views and returning owned strings. The algorithm objects are shared through function-local
 * statics, while each call or Sha256 object works in a context of its own. HKDF, AES and random
 * failures show as no value, an HMAC failure as an empty string. What aes_256_gcm_seal writes,
 * ciphertext followed by tag, is the form aes_256_gcm_open takes apart.
 */
#include "common/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace palimar::common {
namespace {

// Fetching an algorithm walks OpenSSL's provider tables under a lock; the request path
// hashes several times per request, so each algorithm is fetched once for the process.
const EVP_MD* sha256_md() {
  // Initialised once even when threads race here, and held until the process ends, so callers must
  // not free it.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

const EVP_CIPHER* aes_256_gcm_cipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_KDF* hkdf_kdf() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// These deleters let unique_ptr release an OpenSSL context on every early return.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// An empty view may carry a null pointer, which OpenSSL's init calls read as "no key given" rather
// than as a key of length zero. The static byte gives them a valid address that goes with a length
// of 0.
const unsigned char* bytes_of(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

// The cipher and random calls take int lengths, so a larger size must be refused before it is
// cast.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps the shift within 0 to 15: 0xE7 gives "e7", where a signed
  // char could index before the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.final_raw();
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Ends the computation: only the constructor initialises the context, so one object gives one
// digest and takes no update after this.
std::string Sha256::final_raw() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Sha256::final_hex() { return to_hex(final_raw()); }

// A successful result is 32 bytes long, so the empty string returned on failure cannot be mistaken
// for one.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_mac()));
  if (!ctx) return {};
  // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer; the 0
  // passed as size makes it measure the string itself.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), bytes_of(key), key.size(), params) != 1) return {};
  if (EVP_MAC_update(ctx.get(), bytes_of(data), data.size()) != 1) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out, &len, sizeof out) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::optional<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                       std::string_view info, std::size_t length) {
  // HKDF can expand to at most 255 hash blocks, which is 8160 bytes with SHA-256.
  if (length == 0 || length > 255 * kSha256Size) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_kdf()));
  if (!ctx) return std::nullopt;
  char digest_name[] = "SHA256";
  // Four settings and the end marker fill the five slots. No mode is set, so OpenSSL runs its
  // default, extract followed by expand. The const_casts only satisfy the constructors'
  // signatures; these are inputs, which the derivation reads.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytes_of(ikm)), ikm.size());
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytes_of(salt)), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytes_of(info)), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params) != 1)
    return std::nullopt;
  return out;
}

// The nonce is not part of the output, so the caller has to keep it for opening. It must also
// differ for each message under the same key, since GCM loses its protection when a nonce repeats.
std::optional<std::string> aes_256_gcm_seal(std::string_view key, std::string_view nonce,
                                            std::string_view plaintext, std::string_view aad) {
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize) return std::nullopt;
  if (!fits_int(plaintext.size()) || !fits_int(aad.size())) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // No IV length is set, so OpenSSL's GCM default of 12 bytes applies, and the nonce size checked
  // above has to agree with it.
  if (EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm_cipher(), bytes_of(key), bytes_of(nonce),
                          nullptr) != 1)
    return std::nullopt;
  int len = 0;
  // A null output pointer marks the bytes as additional data: authenticated but not written out.
  // They must go in before any plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  std::string out(plaintext.size() + kAesGcmTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, bytes_of(plaintext),
                          static_cast<int>(plaintext.size())) != 1)
      return std::nullopt;
    written = len;
  }
  // GCM writes no further bytes here, but this step completes the tag, so the tag can be read only
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &len) != 1) return std::nullopt;
  written += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                          dst + written) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(written) + kAesGcmTagSize);
  return out;
}

std::optional<std::string> aes_256_gcm_open(std::string_view key, std::string_view nonce,
                                            std::string_view ciphertext_and_tag,
                                            std::string_view aad) {
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize) return std::nullopt;
  // Keeps the subtraction below from wrapping round. Input of exactly the tag's size passes and
  // stands for an empty plaintext.
  if (ciphertext_and_tag.size() < kAesGcmTagSize) return std::nullopt;
  if (!fits_int(ciphertext_and_tag.size()) || !fits_int(aad.size())) return std::nullopt;
  std::string_view ciphertext =
      ciphertext_and_tag.substr(0, ciphertext_and_tag.size() - kAesGcmTagSize);
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(ciphertext_and_tag.substr(ciphertext.size()));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm_cipher(), bytes_of(key), bytes_of(nonce),
                          nullptr) != 1)
    return std::nullopt;
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  std::string out(ciphertext.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, bytes_of(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1)
      return std::nullopt;
    written = len;
  }
  // The expected tag has to be in place before the final call, which compares it with the computed
  // one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                          tag.data()) != 1)
    return std::nullopt;
  unsigned char tail[16];
  // The update above has already written plaintext that nothing had verified yet. When the tag
  // does not match, it is wiped before the buffer is freed, and the caller gets no value.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The time spent on the contents does not depend on where they differ, unlike an ordinary
// comparison; differing lengths return at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // Zero bytes is a valid request, answered with an empty string and without the generator.
  if (count == 0) return out;
  if (!fits_int(count)) return std::nullopt;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::nullopt;
  return out;
}

}  // namespace palimar::common
