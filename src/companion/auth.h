#pragma once
// Authentication of phone requests: the failed-attempt limiter, the signature over
// method, path, time stamp, nonce and body hash, the replay cache, and the AES-GCM
// bodies both ways. Replies are encrypted with a fresh salt but are not bound to the
// request they answer; the phone app speaks this format, so it stays as it is.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "net/http_server.h"

namespace palimar::companion {

inline constexpr std::string_view kRequestLabel = "pm-companion-req-v1";
inline constexpr std::string_view kResponseLabel = "pm-companion-resp-v1";
inline constexpr int64_t kStampWindowMs = 300000;

struct DeviceAuth {
  std::string device_id;
  std::vector<std::string> scopes;
  std::string secret;  // key bytes
  std::string nonce;
};

// A refusal written by these functions: status and plain JSON body.
struct AuthRefusal {
  uint16_t status;
  std::string body;
};

int64_t now_ms();

class Companion;

// The failed attempts of the last minute, per peer and per device.
class AuthLimiter {
 public:
  // Whether the peer may go on; a peer over its limit gets the 429 refusal.
  std::optional<AuthRefusal> check(std::string_view peer);
  void record_failure(std::string_view peer);
  void clear(std::string_view peer);

 private:
  struct Failures {
    uint32_t count = 0;
    int64_t last = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Failures, std::less<>> failures_;
};

// The checks that need no body: headers present, a known live device whose own allowance
// is not spent, the time stamp in its window, a secret. Runs before a body is read; a
// refusal is counted where it must be. `peer_blocked`: the peer is over its allowance, so
// only a request that names a live device goes on.
struct HeadCheck {
  std::string device_id, ts, nonce, sig;
  DeviceAuth auth;
  std::optional<std::string> name;
};
std::variant<HeadCheck, AuthRefusal> check_request_head(Companion& companion,
                                                        const net::IncomingRequest& request,
                                                        std::string_view path,
                                                        bool peer_blocked = false);
// The rest, once the body is there: signature, replay, bookkeeping.
std::optional<AuthRefusal> check_request_body(Companion& companion,
                                              const net::IncomingRequest& request,
                                              std::string_view path, HeadCheck& head,
                                              std::string_view body);

bool verify_request_signature(std::string_view secret, std::string_view method,
                              std::string_view path, std::string_view ts, std::string_view nonce,
                              std::string_view body, std::string_view signature);
// True when the pair was seen within max(its stamp, when first seen) + 300 s (a replay), or
// when the table is full; remembers it otherwise. The table lives as long as the process
// and is kept in nonce_table_path() for the next one.
bool remember_request_nonce(std::string_view device_id, std::string_view nonce, int64_t stamp_ms);
std::filesystem::path nonce_table_path();
// Drops the table held in memory, as a new process starts: the next check reads the file.
void forget_nonces_in_memory();
// Control characters and the bidirectional controls (embeddings, overrides, isolates,
// marks), which would make a name or text read otherwise than it is stored.
bool is_hidden_control(char32_t cp);
std::optional<std::string> decode_device_name(std::string_view value);
std::optional<std::string> decrypt_request_body(std::string_view secret, std::string_view nonce,
                                                std::string_view body);
struct EncryptedReply {
  std::string res_nonce;
  std::string body;
};
std::optional<EncryptedReply> encrypt_reply(std::string_view secret, std::string_view json_text);

}  // namespace palimar::companion
