#include "gateway/routing.h"

#include <gtest/gtest.h>

#include <thread>

#include "gateway/hijack_state.h"
#include "support/temp_home.h"

namespace palimar::gateway {
namespace {

TEST(Slugify, FollowsTheProjectSlugRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Project", "my-project"}, {"  --A__b--  ", "a-b"},
      {"Ünïcode", "n-code"},        {std::string(60, 'Q'), std::string(48, 'q')},
      {"项目", "196cd8019"},        {"", "0"},
      {"a b-c", "a-b-c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

TEST(ParseUpstreamUrl, SplitsOriginAndPath) {
  for (const char* bad : {"no scheme here", "://host/x", "http://", "http:///path"}) {
    EXPECT_FALSE(parse_upstream_url(bad).has_value()) << bad;
  }
  auto url = parse_upstream_url("  https://api.example.com/api/anthropic/?x=1#f \n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->origin, "https://api.example.com");
  EXPECT_EQ(url->path, "/api/anthropic");
  EXPECT_EQ(parse_upstream_url("http://h:1/")->path, "");
}

TEST(UpstreamTable, MapsSlugsOfUrlEntriesAndLaterEntriesWin) {
  HijackState state;
  state.entries = {{"f", "k", "http://a:1/v1", "i", "s1", "rewrite"},
                   {"f", "k", "not a url", "i", "s2", "rewrite"},
                   {"f", "k", "http://b:2", "i", "", "rewrite"},
                   {"f", "k", "https://c:3/x", "i", "s1", "rewrite"}};
  const auto table = upstream_table(state);
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"s1", "https://c:3"}}));
}

TEST(ReportToken, Is64HexMadeOnceAndComparedWhole) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = report_token(); });
  for (auto& t : threads) t.join();
  const std::string token = report_token();
  for (const auto& s : seen) EXPECT_EQ(s, token);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(report_token_matches(token));
  EXPECT_FALSE(report_token_matches(token.substr(1)));
  EXPECT_FALSE(report_token_matches(""));
  std::string flipped = token;
  flipped[63] = flipped[63] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(report_token_matches(flipped));
}

TEST(AnthropicPath, CoversMessagesAndCompleteRoutes) {
  for (const char* p : {"/v1/messages", "/v1/messages/count_tokens", "/v1/complete",
                        "/api/anthropic/v1/messages", "/x/complete"}) {
    EXPECT_TRUE(is_anthropic_path(p)) << p;
  }
  for (const char* p : {"/v1/chat/completions", "/v1/responses", "/v1"})
    EXPECT_FALSE(is_anthropic_path(p)) << p;
}

}  // namespace
}  // namespace palimar::gateway
