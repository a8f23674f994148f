#pragma once
// One call of the user's OpenAI-compatible chat model, and the pieces the commit-message
// request shares with it.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/assistant_key.h"
#include "assistant/assistant_message.h"
#include "common/json.h"
#include "common/result.h"
#include "net/http_client.h"
#include "store/config.h"

namespace palimar::assistant {

inline constexpr size_t kMaxReplyBytes = size_t{8} << 20;
inline constexpr size_t kMaxImageBytes = size_t{8} << 20;
// Several images of the full size still fit; a body past this is refused before sending.
inline constexpr size_t kMaxRequestBytes = size_t{32} << 20;

// How the assistant's calls reach the model: whose keys are sent, a certificate trusted
// beside the system's roots (a test's loopback TLS stub; none in the program) and the
// whole-exchange limit of a chat call. `keys` must outlive every call.
struct ChatEndpoint {
  const AssistantKeys& keys;
  std::string extra_trust_anchor_pem;
  std::chrono::milliseconds chat_timeout{60000};
};

// The base URL without its trailing "/" and with "/chat/completions" appended.
std::string completions_url(std::string_view base_url);

// The HTTP options for a request carrying the key to `url`: https, or plain http only to
// a loopback host; no redirects; the whole exchange within `total`; the reply capped.
Result<net::HttpClientOptions> endpoint_options(const ChatEndpoint& endpoint, std::string_view url,
                                                std::chrono::milliseconds total);

// The request body (keys in byte order). Fails only when the attachments make the body
// larger than kMaxRequestBytes.
Result<std::string> chat_request_body(std::string_view model, std::string_view system_prompt,
                                      const std::vector<AssistantMessage>& conversation);

// How an attachment that is not sent as an image reaches the model.
std::string attachment_text(const store::Attachment& attachment);

std::string summarize_error_body(std::string_view body);

// The reply text of a 2xx body, or "解析 API 响应失败：…" / "API 助理没有返回内容".
Result<std::string> reply_content(std::string_view body);

// Posts `body` to the configured endpoint, with the key when not empty; the body of a 2xx
// answer, or "请求 API 助理失败：…" / "API 助理返回 {}：{}".
// A requested `stop` ends the wait for the answer.
Result<std::string> send_chat_request(const ChatEndpoint& endpoint, const store::Config& config,
                                      const std::string& key, const std::string& body,
                                      std::chrono::milliseconds total, std::stop_token stop = {});

// Everything up to the key: enabled, model, key or a local endpoint. Answers the key to
// send (empty for a local endpoint without one).
Result<std::string> checked_model_and_key(const AssistantKeys& keys, const store::Config& config,
                                          std::string& model);

Result<std::string> chat_completion(const ChatEndpoint& endpoint, const store::Config& config,
                                    std::string_view system_prompt,
                                    const std::vector<AssistantMessage>& conversation,
                                    std::stop_token stop = {});

}  // namespace palimar::assistant
