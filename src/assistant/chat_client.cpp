/*
 * Turns a conversation into a chat-completions request, sends it and extracts the answer's text.
 * chat_completion runs the whole path: model and key check, request body, HTTP call, reply
 * parsing, with the first error ending it. suggest_commit_message uses the check and the sending
 * step with a body of its own. Attachments are read from disk while the body is built; one that
 * cannot be used becomes a short description and does not fail the request.
 */
#include "assistant/chat_client.h"

#include "assistant/assistant_key.h"
#include "assistant/file_guards.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/text.h"

namespace palimar::assistant {
namespace {

constexpr size_t kWindow = 20;
constexpr size_t kTextAttachmentChars = 8000;

// Compares bytes as they are, so the caller passes a name already in lower case.
bool has_text_extension(const std::string& lower_name) {
  static const char* const kExt[] = {".md",   ".txt", ".json", ".csv", ".toml",
                                     ".yaml", ".yml", ".rs",   ".ts",  ".tsx",
                                     ".js",   ".py",  ".html", ".css", ".log"};
  for (const char* e : kExt) {
    if (common::ends_with(lower_name, e)) return true;
  }
  return false;
}

Json text_part(std::string text) {
  Json part = Json::object();
  part["text"] = std::move(text);
  part["type"] = "text";
  return part;
}

// The image's data URL, or none when it may not or cannot be read or is too large.
std::optional<std::string> image_data_url(const store::Attachment& a) {
  const fs::path path(a.path);
  if (!is_readable_attachment(path)) return std::nullopt;
  std::error_code ec;
  const fs::path canon = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Asking for one byte more than the limit tells an image of exactly the limit, which is
  // accepted, from a larger one, without reading all of the latter.
  auto bytes = common::read_regular_file_prefix(canon, kMaxImageBytes + 1, false);
  if (!bytes || bytes->size() > kMaxImageBytes) return std::nullopt;
  const std::string mime = a.mime.empty() ? "image/png" : a.mime;
  return "data:" + mime + ";base64," + common::base64_encode(*bytes);
}

}  // namespace

std::string completions_url(std::string_view base_url) {
  std::string_view b = base_url;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  // Trailing slashes were removed above, so a base URL ending in "/v1" and one ending in "/v1/"
  // lead to the same address.
  return std::string(b) + "/chat/completions";
}

Result<net::HttpClientOptions> endpoint_options(const ChatEndpoint& endpoint, std::string_view url,
                                                std::chrono::milliseconds total) {
  net::HttpClientOptions o;
  o.total_timeout = total;
  o.head_timeout = total;
  o.idle_timeout = total;
  o.max_body_bytes = kMaxReplyBytes;
  // No redirect is followed, so the key and the conversation are not passed on to an address the
  // user did not configure.
  o.max_redirects = 0;
  // The key travels in the clear over http, so only to this machine.
  if (common::starts_with(url, "http://")) {
    if (!is_loopback_base_url(url))
      return make_error(
          "API 助理地址必须使用 https；http 只允许本机地址（127.0.0.1、localhost、[::1]）");
    // kAnyHost lifts the client's own limit on plain http; the loopback check just above is what
    // restricts the host, so the two must stay together.
    o.plain_http = net::PlainHttp::kAnyHost;
  }
  o.extra_trust_anchor_pem = endpoint.extra_trust_anchor_pem;
  return o;
}

// A file read up to the cap may end inside a character: that tail is the cut's, not the
// file's, and goes.
void drop_cut_character(std::string& bytes) {
  // Counts the continuation bytes at the end, at most three, since a UTF-8 character has one lead
  // byte and up to three of them.
  size_t continuation = 0;
  while (continuation < 3 && continuation < bytes.size() &&
         (static_cast<unsigned char>(bytes[bytes.size() - 1 - continuation]) & 0xC0) == 0x80)
    ++continuation;
  // Also covers an empty string, where both sides are 0; without a lead byte there is nothing to
  // judge.
  if (continuation == bytes.size()) return;
  const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - continuation]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A three-byte character cut after two bytes ends in E4 BD: one continuation byte, length 3 > 2,
  // so both bytes go. Complete as E4 BD A0 it has two, 3 > 3 is false, and it stays.
  if (length > continuation + 1) bytes.resize(bytes.size() - 1 - continuation);
}

std::string attachment_text(const store::Attachment& a) {
  const std::string lower = common::to_lower(a.name);
  if (a.kind == "file" && has_text_extension(lower) && is_readable_attachment(a.path)) {
    constexpr size_t kReadCap = size_t{4} << 20;
    std::error_code ec;
    auto bytes =
        common::read_regular_file_prefix(fs::canonical(fs::path(a.path), ec), kReadCap, false);
    // Fewer bytes than the cap mean the file was read to its end, so a broken tail is its own and
    // is left to fail the UTF-8 check.
    if (!ec && bytes && bytes->size() == kReadCap) drop_cut_character(*bytes);
    if (!ec && bytes && common::is_valid_utf8(*bytes)) {
      // Secret lines are redacted before the cut to 8000 code points, so a line crossing that
      // limit is still judged whole.
      return "附件 " + a.name + "：\n" +
             common::truncate_code_points(redact_secret_lines(*bytes), kTextAttachmentChars);
    }
  }
  // Reached for other kinds and extensions, unreadable files and text that is not UTF-8: the model
  // learns the name, kind and path but not the content.
  return "附件 " + a.name + "（" + a.kind + "，本地路径 " + a.path + "）";
}

// Makes an error body fit into a one-line message: HTML pages are replaced by a hint, other text
// has each run of white space turned into one space and is cut at 240 code points.
std::string summarize_error_body(std::string_view body) {
  std::string_view t = common::trim(body);
  if (t.empty()) return "（空响应）";
  if (t.front() == '<' || common::to_lower(t).find("<html") != std::string::npos)
    return "上游返回了 HTML 错误页（通常是网关、代理或模型地址配置错误）";
  std::string joined;
  size_t i = 0;
  while (i < t.size()) {
    size_t pos = i;
    char32_t cp = common::decode_utf8(t, pos);
    if (common::is_white_space(cp)) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
    } else {
      // Copies the character's original bytes, from i up to where decoding stopped.
      joined.append(t.substr(i, pos - i));
    }
    i = pos;
  }
  return common::truncate_code_points(joined, 240);
}

Result<std::string> chat_request_body(std::string_view model, std::string_view system_prompt,
                                      const std::vector<AssistantMessage>& conversation) {
  Json messages = Json::array();
  Json system = Json::object();
  system["content"] = std::string(system_prompt);
  system["role"] = "system";
  messages.push_back(std::move(system));

  // Only the last 20 turns are sent: with 25, first is 5. Blank turns are skipped after this cut,
  // so they still use up places in the window.
  const size_t first = conversation.size() > kWindow ? conversation.size() - kWindow : 0;
  for (size_t i = first; i < conversation.size(); ++i) {
    const AssistantMessage& m = conversation[i];
    if (common::is_blank(m.content) && m.attachments.empty()) continue;
    Json msg = Json::object();
    // Any role but "assistant" is sent as "user", which leaves the system prompt above as the only
    // system message.
    msg["role"] = m.role == "assistant" ? "assistant" : "user";
    bool any_image = false;
    for (const auto& a : m.attachments) any_image = any_image || a.kind == "image";
    if (m.attachments.empty()) {
      msg["content"] = m.content;
    } else if (!any_image) {
      std::string text = m.content;
      for (const auto& a : m.attachments) text += "\n\n" + attachment_text(a);
      msg["content"] = std::move(text);
    } else {
      // With an image among the attachments, content has to be an array of typed parts; without
      // one it stays a plain string, text attachments appended.
      Json parts = Json::array();
      if (!common::is_blank(m.content)) parts.push_back(text_part(m.content));
      for (const auto& a : m.attachments) {
        if (a.kind == "image") {
          if (auto url = image_data_url(a)) {
            Json part = Json::object();
            part["image_url"] = Json{{"url", std::move(*url)}};
            part["type"] = "image_url";
            parts.push_back(std::move(part));
          } else {
            parts.push_back(text_part("图片附件 " + a.name + " 过大或无法读取：" + a.path));
          }
        } else {
          parts.push_back(text_part(attachment_text(a)));
        }
      }
      msg["content"] = std::move(parts);
    }
    messages.push_back(std::move(msg));
  }

  Json body = Json::object();
  body["max_tokens"] = 900;
  body["messages"] = std::move(messages);
  body["model"] = std::string(common::trim(model));
  body["temperature"] = 0.3;
  std::string text = common::dump_json(body);
  // Measured on the finished JSON, so the growth of images by a third through base64 counts toward
  // the limit.
  if (text.size() > kMaxRequestBytes)
    return make_error("附件总大小超过上限（32 MB），请减少或缩小图片附件");
  return text;
}

// Takes the trimmed text of the first choice. Valid JSON of another shape, or a blank answer,
// gives the no-content error; only invalid JSON is reported as a parse failure.
Result<std::string> reply_content(std::string_view body) {
  auto parsed = common::parse_json(body);
  if (!parsed) return make_error("解析 API 响应失败：" + parsed.error());
  const Json& v = *parsed;
  if (v.is_object()) {
    auto choices = v.find("choices");
    if (choices != v.end() && choices->is_array() && !choices->empty() &&
        (*choices)[0].is_object()) {
      const Json& first = (*choices)[0];
      auto message = first.find("message");
      if (message != first.end() && message->is_object()) {
        auto content = message->find("content");
        if (content != message->end() && content->is_string()) {
          std::string text(common::trim(content->get<std::string>()));
          if (!text.empty()) return text;
        }
      }
    }
  }
  return make_error("API 助理没有返回内容");
}

// Returns the key and fills model with the trimmed name. A switched-off assistant or a missing
// model name is reported before the key lookup, which may reach the keyring.
Result<std::string> checked_model_and_key(const AssistantKeys& keys, const store::Config& config,
                                          std::string& model) {
  if (!config.assistant_enabled) return make_error("请先在设置中启用 API 助理");
  model = std::string(common::trim(config.assistant_model));
  if (model.empty()) return make_error("请先在设置中填写 API 助理模型名");
  auto key = keys.api_key(config.assistant_base_url);
  if (key) return *key;
  // An empty key is a success here: a loopback endpoint needs none, and send_chat_request then
  // leaves out the Authorization header.
  if (is_loopback_base_url(config.assistant_base_url)) return std::string();
  return make_error(
      "还没有配置 API Key：请在 设置 → API 助理模型 中填入（保存到系统凭据管理器），或设置环境变量 "
      "PALIMAR_API_KEY");
}

Result<std::string> send_chat_request(const ChatEndpoint& endpoint, const store::Config& config,
                                      const std::string& key, const std::string& body,
                                      std::chrono::milliseconds total, std::stop_token stop) {
  const std::string url = completions_url(config.assistant_base_url);
  auto options = endpoint_options(endpoint, url, total);
  if (!options) return make_error("请求 API 助理失败：" + options.error());
  options->stop = std::move(stop);
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
  request.body = body;
  auto response = net::http_fetch(*options, request);
  if (!response) return make_error("请求 API 助理失败：" + response.error());
  // A response outside 200 to 299 counts as an error although the exchange itself worked; its body
  // is summarised into the message.
  if (response->status < 200 || response->status > 299) {
    return make_error("API 助理返回 " + std::to_string(response->status) + "：" +
                      summarize_error_body(response->body));
  }
  return std::move(response->body);
}

Result<std::string> chat_completion(const ChatEndpoint& endpoint, const store::Config& config,
                                    std::string_view system_prompt,
                                    const std::vector<AssistantMessage>& conversation,
                                    std::stop_token stop) {
  std::string model;
  auto key = checked_model_and_key(endpoint.keys, config, model);
  PALIMAR_TRY(key);
  // Built only after the model and key check, so an assistant that is not set up fails without
  // reading any attachment.
  auto body = chat_request_body(model, system_prompt, conversation);
  PALIMAR_TRY(body);
  auto reply =
      send_chat_request(endpoint, config, *key, *body, endpoint.chat_timeout, std::move(stop));
  PALIMAR_TRY(reply);
  return reply_content(*reply);
}

}  // namespace palimar::assistant
