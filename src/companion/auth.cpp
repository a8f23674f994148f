/*
 * Decides whether a request comes from a known device, and encrypts and decrypts message bodies
 * with keys derived from that device's secret. `check_request_head` comes first: it needs the
 * headers alone and hands back the secret and the signed fields. `check_request_body` takes that
 * result, verifies the signature over the body and then registers the nonce. Both count failures
 * in the companion's shared `AuthLimiter`, under the peer's address or under the device, and a
 * request that passes both clears the two counts.
 */
#include "companion/auth.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/base64.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/saturating.h"
#include "common/text.h"
#include "companion/companion.h"

namespace palimar::companion {
namespace {

constexpr int64_t kFailureWindowMs = 60000;
constexpr uint32_t kLoopbackLimit = 120;
constexpr uint32_t kPeerLimit = 20;
// Bounded so that a flood of distinct peers cannot grow it without end.
constexpr size_t kMaxPeers = 10000;
// A device's own allowance sits in the same table under this prefix, which no peer text
// (an address, or "local") can carry.
constexpr std::string_view kDeviceKey = "device:";

AuthRefusal unauthorized() { return {401, R"({"error":"unauthorized"})"}; }
AuthRefusal too_many() {
  return {429, R"({"error":"too many failed attempts, retry in a minute"})"};
}

std::string device_key(std::string_view device_id) {
  return std::string(kDeviceKey) + std::string(device_id);
}

uint32_t limit_for(std::string_view peer) {
  // Device keys match none of these names, so a device gets the smaller limit of 20.
  return peer == "127.0.0.1" || peer == "::1" || peer == "local" ? kLoopbackLimit : kPeerLimit;
}

std::optional<int64_t> parse_stamp(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Nineteen digits are the most an int64_t can hold, yet 9999999999999999999 still exceeds it,
  // hence the overflow checks below. The digits are gathered as a positive number, so negating the
  // result cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  return negative ? -v : v;
}

std::string base64url(std::string_view bytes) {
  return common::base64_encode(bytes, common::Base64Alphabet::kUrl, false);
}

std::optional<std::string> unbase64url(std::string_view text) {
  auto out =
      common::base64_decode(text, common::Base64Alphabet::kUrl, common::Base64Padding::kForbidden);
  if (!out) return std::nullopt;
  return std::string(*out);
}

}  // namespace

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             common::clock().now().time_since_epoch())
      .count();
}

std::optional<AuthRefusal> AuthLimiter::check(std::string_view peer) {
  const int64_t now = now_ms();
  std::lock_guard lock(mutex_);
  // Dropping stale entries first means a count found below still applies. The window runs from the
  // last failure: a peer with 20 failures is refused until 60 seconds have passed since the
  // twentieth, and asking here does not extend that.
  std::erase_if(failures_, [&](const auto& e) {
    return common::saturating_sub(now, e.second.last) >= kFailureWindowMs;
  });
  auto it = failures_.find(peer);
  if (it != failures_.end() && it->second.count >= limit_for(peer)) return too_many();
  return std::nullopt;
}

void AuthLimiter::record_failure(std::string_view peer) {
  const int64_t now = now_ms();
  std::lock_guard lock(mutex_);
  auto it = failures_.find(peer);
  if (it == failures_.end()) {
    if (failures_.size() >= kMaxPeers) {
      // Make room by the entry whose last failure is oldest.
      auto oldest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
        return a.second.last < b.second.last;
      });
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::string(peer), Failures{0, now}).first;
  }
  Failures& f = it->second;
  // Expired entries are removed in `check`, so one may still be here; its old count is dropped and
  // this failure becomes the first. A new entry starts at 0 with the current time and takes the
  // branch below, which also gives 1.
  if (common::saturating_sub(now, f.last) >= kFailureWindowMs)
    f.count = 1;
  else if (f.count < UINT32_MAX)
    ++f.count;
  f.last = now;
}

void AuthLimiter::clear(std::string_view peer) {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find(peer); it != failures_.end()) failures_.erase(it);
}

bool verify_request_signature(std::string_view secret, std::string_view method,
                              std::string_view path, std::string_view ts, std::string_view nonce,
                              std::string_view body, std::string_view signature) {
  std::string signed_text;
  // 68 is four newlines plus the 64 hex digits of the body hash. The sender must sign exactly
  // method, path, timestamp, nonce and hash in this order, with no newline at the end.
  signed_text.reserve(method.size() + path.size() + ts.size() + nonce.size() + 68);
  signed_text.append(method);
  signed_text += '\n';
  signed_text.append(path);
  signed_text += '\n';
  signed_text.append(ts);
  signed_text += '\n';
  signed_text.append(nonce);
  signed_text += '\n';
  signed_text += common::sha256_hex(body);
  const std::string mac = common::hmac_sha256(secret, signed_text);
  auto given = unbase64url(signature);
  // The length is settled first, so the constant-time comparison gets two values of equal size and
  // its duration does not tell how many leading bytes matched.
  if (!given || given->size() != common::kSha256Size) return false;
  return common::constant_time_equal(*given, mac);
}

// Covers the C0 and C1 controls, DEL and the bidirectional marks, embeddings, overrides and
// isolates, which could make a name display differently from what it holds.
bool is_hidden_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

std::optional<std::string> decode_device_name(std::string_view value) {
  const std::string_view trimmed = common::trim(value);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // An incomplete or malformed escape stays as written: "100%" is kept, while "%41b" gives "Ab".
    // Escapes yield bytes rather than characters, because one character may span several:
    // "%E4%BD%A0" is a single code point once the bytes are decoded together.
    if (trimmed[i] == '%' && i + 2 < trimmed.size() && hex(trimmed[i + 1]) >= 0 &&
        hex(trimmed[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(trimmed[i + 1]) * 16 + hex(trimmed[i + 2])));
      i += 2;
    } else {
      bytes.push_back(trimmed[i]);
    }
  }
  const std::string text = common::lossy_utf8(bytes);
  std::string kept;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = common::decode_utf8(text, pos);
    if (is_hidden_control(cp)) continue;
    common::append_utf8(kept, cp);
  }
  // Trimmed a second time because removing controls can bring white space to the ends. The limit
  // below counts code points, not bytes, so it cannot split a character.
  std::string_view again = common::trim(kept);
  std::string out;
  size_t count = 0;
  pos = 0;
  while (pos < again.size() && count < 48) {
    common::append_utf8(out, common::decode_utf8(again, pos));
    ++count;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> decrypt_request_body(std::string_view secret, std::string_view nonce,
                                                std::string_view body) {
  auto raw = unbase64url(common::trim(body));
  // The decoded body is the AES-GCM nonce, the ciphertext and the tag. A body of exactly the
  // minimum length stands for an empty plaintext.
  if (!raw || raw->size() < common::kAesGcmNonceSize + common::kAesGcmTagSize) return std::nullopt;
  auto key = common::hkdf_sha256(nonce, secret, kRequestLabel, 32);
  if (!key) return std::nullopt;
  const std::string_view all = *raw;
  return common::aes_256_gcm_open(*key, all.substr(0, common::kAesGcmNonceSize),
                                  all.substr(common::kAesGcmNonceSize));
}

std::optional<EncryptedReply> encrypt_reply(std::string_view secret, std::string_view json_text) {
  auto salt = common::random_bytes(16);
  auto iv = common::random_bytes(common::kAesGcmNonceSize);
  if (!salt || !iv) return std::nullopt;
  EncryptedReply reply;
  reply.res_nonce = base64url(*salt);
  // The key comes from the base64url text of the salt, not from its 16 raw bytes, so the receiver
  // must use `res_nonce` as it stands. A fresh salt gives each reply its own key.
  auto key = common::hkdf_sha256(reply.res_nonce, secret, kResponseLabel, 32);
  if (!key) return std::nullopt;
  auto sealed = common::aes_256_gcm_seal(*key, *iv, json_text);
  if (!sealed) return std::nullopt;
  // The IV goes in front of the sealed text, the layout `decrypt_request_body` also reads.
  reply.body = base64url(*iv + *sealed);
  return reply;
}

std::variant<HeadCheck, AuthRefusal> check_request_head(Companion& companion,
                                                        const net::IncomingRequest& request,
                                                        std::string_view, bool peer_blocked) {
  AuthLimiter& limiter = companion.limiter();
  const auto device = net::find_http_header(request.headers, "x-pm-device");
  const auto ts = net::find_http_header(request.headers, "x-pm-ts");
  const auto nonce = net::find_http_header(request.headers, "x-pm-nonce");
  const auto sig = net::find_http_header(request.headers, "x-pm-sig");
  // All four headers are needed; without them the request is refused before the device store is
  // loaded.
  if (!device || !ts || !nonce || !sig) return peer_blocked ? too_many() : unauthorized();
  const int64_t now = now_ms();
  const DeviceStore store = load_device_store();
  const Device* found = nullptr;
  for (const Device& d : store.devices)
    if (d.id == *device) {
      found = &d;
      break;
    }
  // What cannot be tied to a live device spends the peer's allowance. A request that names
  // one is judged by that device's allowance alone: everything relayed arrives from
  // 127.0.0.1, and a stranger's failures there must not lock the phone out.
  if (!found || found->revoked || now > found->expires_at) {
    if (peer_blocked) return too_many();
    limiter.record_failure(request.peer);
    return unauthorized();
  }
  // This count grows in `check_request_body`, when a correctly signed request is refused for its
  // nonce.
  if (limiter.check(device_key(found->id))) return too_many();
  const auto stamp = parse_stamp(*ts);
  // Stamps too far ahead and too far behind are both refused. The stamp is the sender's and may
  // lie near the limits of int64_t, so the differences saturate instead of overflowing.
  if (!stamp || common::saturating_sub(*stamp, now) > kStampWindowMs ||
      common::saturating_sub(now, *stamp) > kStampWindowMs) {
    limiter.record_failure(request.peer);
    return unauthorized();
  }
  auto secret = companion.secrets().read(*found);
  if (!secret) {
    limiter.record_failure(request.peer);
    return unauthorized();
  }
  HeadCheck head;
  head.device_id = std::string(*device);
  head.ts = std::string(*ts);
  head.nonce = std::string(*nonce);
  head.sig = std::string(*sig);
  head.auth = DeviceAuth{found->id, found->scopes, std::move(*secret), std::string(*nonce)};
  if (auto name = net::find_http_header(request.headers, "x-pm-device-name"))
    head.name = decode_device_name(*name);
  return head;
}

std::optional<AuthRefusal> check_request_body(Companion& companion,
                                              const net::IncomingRequest& request,
                                              std::string_view path, HeadCheck& head,
                                              std::string_view body) {
  AuthLimiter& limiter = companion.limiter();
  // A bad signature proves nothing about who sent it: the peer's failure, not the device's.
  if (!verify_request_signature(head.auth.secret, request.method, path, head.ts, head.nonce, body,
                                head.sig)) {
    limiter.record_failure(request.peer);
    return unauthorized();
  }
  // Runs after the signature check so that an unsigned request cannot use up a nonce. Here the
  // signature has matched, so the failure is charged to the device. The stamp was already parsed
  // for the head, so the fallback of 0 is not expected to apply.
  if (remember_request_nonce(head.device_id, head.nonce, parse_stamp(head.ts).value_or(0))) {
    limiter.record_failure(device_key(head.device_id));
    return unauthorized();
  }
  // Reached by fully verified requests alone, so a device's recorded address, name and time cannot
  // be changed by a failed attempt.
  companion.secrets().touch(head.device_id, request.peer, head.name, now_ms());
  limiter.clear(request.peer);
  limiter.clear(device_key(head.device_id));
  return std::nullopt;
}

}  // namespace palimar::companion
