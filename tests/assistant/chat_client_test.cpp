#include "assistant/chat_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "assistant_fixture.h"
#include "common/base64.h"

namespace palimar::assistant {
namespace {

using testing::ScriptedModel;
namespace fs = std::filesystem;

std::vector<AssistantMessage> talk(std::initializer_list<std::pair<const char*, const char*>> m) {
  std::vector<AssistantMessage> out;
  for (const auto& [role, content] : m) out.push_back({role, content, {}});
  return out;
}

class ChatCompletion : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::KeyStoreScope keys;
  ScriptedModel model;
};

TEST_F(ChatCompletion, SendsTheExactBodyWithTheKeyAndAnswersTheTrimmedContent) {
  testing::write_assistant_config(model.base_url() + "//", "  gpt-x  ");
  keys.keys.entries["assistant-api-key"] = "  sk-typed  ";
  model.reply("  你好  ");
  auto reply = chat_completion(model.endpoint(*keys.ring), store::load_config(), "sys",
                               talk({{"system", "a"}, {"assistant", "b"}, {"user", "   "}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "你好");
  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-typed");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Keys in byte order; a blank turn without attachments is left out; roles other than
  // "assistant" are the user's.
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":900,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"a","role":"user"},{"content":"b","role":"assistant"}],)"
            R"("model":"gpt-x","temperature":0.3})");
}

TEST_F(ChatCompletion, SendsTheLastTwentyMessagesOnly) {
  testing::write_assistant_config(model.base_url());
  keys.keys.entries["assistant-api-key"] = "k";
  std::vector<AssistantMessage> conv;
  for (int i = 1; i <= 25; ++i) conv.push_back({"user", i == 24 ? " " : std::to_string(i), {}});
  ASSERT_TRUE(chat_completion(model.endpoint(*keys.ring), store::load_config(), "", conv)) << "";
  auto body = *common::parse_json(model.requests().at(0).body);
  ASSERT_EQ(body["messages"].size(), 20u);  // the system message and 19 of the window
  EXPECT_EQ(body["messages"][1]["content"], "6");
  EXPECT_EQ(body["messages"][19]["content"], "25");
}

TEST_F(ChatCompletion, ALoopbackEndpointNeedsNoKeyAndGetsNoAuthorization) {
  testing::TestHttpServer plain([](const testing::ServedRequest&) {
    return testing::ServedAnswer{200, {}, testing::completion_body("ok"), {}};
  });
  testing::write_assistant_config("http://LOCALHOST:" + std::to_string(plain.port()) + "/v1/");
  auto reply = chat_completion(model.endpoint(*keys.ring), store::load_config(), "s",
                               talk({{"user", "hi"}}));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(ChatCompletion, RefusesBeforeSending) {
  struct Case {
    std::string base;
    std::string model;
    bool enabled;
    bool key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {model.base_url(), "m", false, true, "请先在设置中启用 API 助理"},
      {model.base_url(), "   ", true, false, "请先在设置中填写 API 助理模型名"},
      {"https://api.example.com/v1", "m", true, false, "还没有配置 API Key"},
      // The key would cross the network in the clear.
      {"http://api.example.com/v1", "m", true, true,
       "请求 API 助理失败：API 助理地址必须使用 https"},
      // A substring is not a host.
      {"http://127.0.0.1.example.com/v1", "m", true, true,
       "请求 API 助理失败：API 助理地址必须使用 https"},
      {"http://example.com/localhost/v1", "m", true, true,
       "请求 API 助理失败：API 助理地址必须使用 https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.model);
    keys.keys.entries.clear();
    if (c.key) keys.keys.entries["assistant-api-key"] = "k";
    testing::write_assistant_config(c.base, c.model, c.enabled);
    auto reply = chat_completion(model.endpoint(*keys.ring), store::load_config(), "s",
                                 talk({{"user", "hi"}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind(c.error, 0), 0u) << reply.error();
  }
  EXPECT_TRUE(model.requests().empty());
}

TEST_F(ChatCompletion, ReportsUnusableAnswersWithTheirTexts) {
  struct Case {
    testing::ServedAnswer answer;
    std::string error;  // prefix
  };
  const std::string big(kMaxReplyBytes + 10, 'x');
  const std::vector<Case> cases = {
      {{502, {}, "<html><body>Bad gateway</body></html>", {}},
       "API 助理返回 502：上游返回了 HTML 错误页（通常是网关、代理或模型地址配置错误）"},
      {{500, {}, "  too\n\n  many   blanks ", {}}, "API 助理返回 500：too many blanks"},
      {{401, {}, "", {}}, "API 助理返回 401：（空响应）"},
      {{200, {}, "<html>ok</html>", {}}, "解析 API 响应失败："},
      {{200, {}, R"({"choices":[]})", {}}, "API 助理没有返回内容"},
      {{200, {}, R"({"choices":[{"message":{"content":null}}]})", {}}, "API 助理没有返回内容"},
      {{200, {}, R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", {}},
       "API 助理没有返回内容"},
      {{200, {}, R"({"choices":[{"message":{"content":"  \n "}}]})", {}}, "API 助理没有返回内容"},
      // A redirect is an answer, never followed with the key.
      {{302, {{"Location", "https://127.0.0.1:1/elsewhere"}}, "", {}}, "API 助理返回 302："},
      {{200, {}, big, {}}, "请求 API 助理失败："},
  };
  testing::write_assistant_config(model.base_url());
  keys.keys.entries["assistant-api-key"] = "k";
  for (const auto& c : cases) model.answer(c.answer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto reply = chat_completion(model.endpoint(*keys.ring), store::load_config(), "s",
                                 talk({{"user", "hi"}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind(c.error, 0), 0u) << reply.error();
  }
  EXPECT_EQ(model.requests().size(), cases.size());
}

TEST_F(ChatCompletion, AStalledAnswerEndsWithinTheWholeExchangeLimit) {
  testing::write_assistant_config(model.base_url());
  keys.keys.entries["assistant-api-key"] = "k";
  model.answer({200, {}, "", [](testing::RawConnection& c) {
                  c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"cho");
                  c.hold(std::chrono::seconds(10));
                }});
  auto reply = chat_completion(model.endpoint(*keys.ring, std::chrono::milliseconds(500)),
                               store::load_config(), "s", talk({{"user", "hi"}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("请求 API 助理失败：", 0), 0u) << reply.error();
}

TEST_F(ChatCompletion, AttachmentsAreReadOnlyFromProjectsAndTheAttachmentStore) {
  testing::write_assistant_config(model.base_url());
  keys.keys.entries["assistant-api-key"] = "k";
  const fs::path proj = home.path() / "proj";
  testing::register_test_project(proj, "p1", "proj");
  testing::write_text(proj / "NOTES.MD", "line one\nAKIAABCDEFGHIJKLMNOP\n");
  testing::write_text(proj / "exact.png", std::string(kMaxImageBytes, 'i'));
  testing::write_text(proj / "over.png", std::string(kMaxImageBytes + 1, 'o'));
  testing::write_text(proj / ".env", "SECRET=1");
  testing::write_text(home.path() / "outside.txt", "private");
  auto att = [](std::string name, std::string path, std::string kind) {
    return store::Attachment{std::move(name), std::move(path), "", 0, std::move(kind)};
  };
  AssistantMessage text_msg{"user",
                            "看看",
                            {att("NOTES.MD", (proj / "NOTES.MD").string(), "file"),
                             att("outside.txt", (home.path() / "outside.txt").string(), "file"),
                             att("clip.mp4", "/v/clip.mp4", "video")}};
  AssistantMessage image_msg{"user",
                             "  ",
                             {att("exact.png", (proj / "exact.png").string(), "image"),
                              att("over.png", (proj / "over.png").string(), "image"),
                              att(".env", (proj / ".env").string(), "file")}};
  ASSERT_TRUE(chat_completion(model.endpoint(*keys.ring), store::load_config(), "s",
                              {text_msg, image_msg}));
  auto body = *common::parse_json(model.requests().at(0).body);
  const std::string text = body["messages"][1]["content"];
  EXPECT_NE(text.find("附件 NOTES.MD：\nline one\n[已脱敏：aws-access-key]"), std::string::npos)
      << text;
  EXPECT_NE(text.find("附件 outside.txt（file，本地路径 "), std::string::npos);
  EXPECT_EQ(text.find("private"), std::string::npos);
  EXPECT_NE(text.find("附件 clip.mp4（video，本地路径 /v/clip.mp4）"), std::string::npos);
  const Json& parts = body["messages"][2]["content"];
  ASSERT_EQ(parts.size(), 3u);  // blank content sends no text part
  EXPECT_EQ(parts[0]["type"], "image_url");
  EXPECT_EQ(parts[0]["image_url"]["url"],
            "data:image/png;base64," + common::base64_encode(std::string(kMaxImageBytes, 'i')));
  EXPECT_EQ(parts[1]["text"], "图片附件 over.png 过大或无法读取：" + (proj / "over.png").string());
  EXPECT_EQ(parts[2]["text"], "附件 .env（file，本地路径 " + (proj / ".env").string() + "）");
}

TEST_F(ChatCompletion, ATextAttachmentOverTheReadCapSendsItsFirstCharacters) {
  testing::write_assistant_config(model.base_url());
  keys.keys.entries["assistant-api-key"] = "k";
  const fs::path proj = home.path() / "proj";
  testing::register_test_project(proj, "p1", "proj");
  // The 4 MiB cut falls inside the three bytes of "中".
  const size_t cap = size_t{4} << 20;
  testing::write_text(proj / "big.txt", std::string(cap - 1, 'a') + "中" + std::string(10, 'z'));
  AssistantMessage msg{
      "user", "看看", {store::Attachment{"big.txt", (proj / "big.txt").string(), "", 0, "file"}}};
  ASSERT_TRUE(chat_completion(model.endpoint(*keys.ring), store::load_config(), "s", {msg}));
  auto body = *common::parse_json(model.requests().at(0).body);
  const std::string text = body["messages"][1]["content"];
  EXPECT_NE(text.find("附件 big.txt：\n" + std::string(8000, 'a')), std::string::npos)
      << text.substr(0, 200);
  EXPECT_EQ(text.find(std::string(8001, 'a')), std::string::npos);
}

TEST(ChatClientTexts, SummarizesErrorBodies) {
  EXPECT_EQ(summarize_error_body(std::string(300, 'a')), std::string(240, 'a'));
  EXPECT_EQ(summarize_error_body("  <!doctype html>"),
            "上游返回了 HTML 错误页（通常是网关、代理或模型地址配置错误）");
  EXPECT_EQ(completions_url("https://h/v1//"), "https://h/v1/chat/completions");
}

}  // namespace
}  // namespace palimar::assistant
