#include "common/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace palimar::common {
namespace {

// Hosts, header names and ids are compared byte for byte once ASCII letters are folded;
// UTF-8 text must come through untouched, or "É" would meet a different byte sequence.
TEST(AsciiCase, LowerCasingTouchesAsciiLettersOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"letters", "Content-Type", "content-type"},
      {"edges of the range", "@AZ[`az{", "@az[`az{"},
      {"UTF-8 kept", "ÉCOLE-Ü", "École-Ü"},
      {"NUL kept", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_ascii(c.text), c.lower) << c.name;
    EXPECT_TRUE(equals_ascii_ci(c.text, c.lower)) << c.name;
  }
  EXPECT_FALSE(equals_ascii_ci("é", "É"));
  EXPECT_FALSE(equals_ascii_ci("abc", "abcd"));
}

TEST(AsciiCase, NamesAreLettersDigitsAndTheCallersMarks) {
  struct Case {
    const char* name;
    std::string text;
    std::string marks;
    bool ok;
  };
  const Case cases[] = {
      {"letters and digits", "Repo42", "", true},
      {"a listed mark", "my-repo.git", "-.", true},
      {"an unlisted mark", "my_repo", "-.", false},
      {"space", "a b", "-._", false},
      {"non-ASCII letter", "café", "-._", false},
      {"NUL is never a mark", std::string("a\0b", 3), "-._", false},
      {"empty text", "", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ascii_name(c.text, c.marks), c.ok) << c.name;
}

}  // namespace
}  // namespace palimar::common
