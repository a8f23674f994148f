#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

namespace palimar {
namespace {

Result<int> parse_count(const std::string& text) {
  if (text.empty()) return make_error(ErrorCode::kNotFound, "没有这个计数");
  if (text == "late") return make_error(ErrorCode::kTimedOut, "读取超时");
  return static_cast<int>(text.size());
}

// Hands a failure of another value type up unchanged, and goes on after a success.
Result<std::string> describe(const std::string& text, bool* went_on) {
  auto count = parse_count(text);
  PALIMAR_TRY(count);
  *went_on = true;
  return std::to_string(*count) + " 个";
}

Status check(const std::string& text) {
  bool went_on = false;
  PALIMAR_TRY(describe(text, &went_on));
  return {};
}

TEST(ResultTry, AFailureTravelsUpWithItsCodeAndSentence) {
  const struct {
    std::string text;
    bool ok;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"abc", true, ErrorCode::kFailed, ""},
      {"", false, ErrorCode::kNotFound, "没有这个计数"},
      {"late", false, ErrorCode::kTimedOut, "读取超时"},
  };
  for (const auto& c : cases) {
    bool went_on = false;
    Result<std::string> described = describe(c.text, &went_on);
    EXPECT_EQ(described.ok(), c.ok) << c.text;
    EXPECT_EQ(went_on, c.ok) << c.text;
    Status checked = check(c.text);
    EXPECT_EQ(checked.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*described, "3 个");
      continue;
    }
    EXPECT_EQ(described.code(), c.code) << c.text;
    EXPECT_EQ(described.error(), c.message) << c.text;
    EXPECT_EQ(checked.code(), c.code) << c.text;
    EXPECT_EQ(checked.error(), c.message) << c.text;
  }
}

TEST(ResultTry, AnErrorMadeFromASentenceAloneHasTheGeneralCode) {
  Status s = make_error("出错了");
  EXPECT_EQ(s.code(), ErrorCode::kFailed);
  EXPECT_EQ(s.error(), "出错了");
}

}  // namespace
}  // namespace palimar
