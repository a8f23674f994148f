#include "common/text.h"

#include <gtest/gtest.h>

namespace palimar::common {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"two to four byte forms", "é中😀", true, "é中😀"},
      {"replacement character itself", kFffd, true, kFffd},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"NUL inside", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"overlong two bytes", "a\xC0\x80z", false, "a" + repeat_fffd(2) + "z"},
      {"overlong slash", "\xC1\xAF", false, repeat_fffd(2)},
      {"overlong three bytes", "\xE0\x80\x80", false, repeat_fffd(3)},
      {"overlong four bytes", "\xF0\x80\x80\x80", false, repeat_fffd(4)},
      {"encoded surrogate", "a\xED\xA0\x80z", false, "a" + repeat_fffd(3) + "z"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, repeat_fffd(4)},
      {"lead byte F5", "\xF5\x80", false, repeat_fffd(2)},
      {"lone continuation", "a\x80z", false, "a" + kFffd + "z"},
      {"truncated four bytes before ascii", "a\xF0\x9F\x98z", false, "a" + kFffd + "z"},
      {"truncated at the end", "a\xE2\x82", false, "a" + kFffd},
      {"truncated lead at the end", "a\xC3", false, "a" + kFffd},
      {"truncated then valid", "\xE4\xB8\xE4\xB8\xAD", false, kFffd + "中"},
      {"byte FF", "\xFF\xFE", false, repeat_fffd(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
  }
}

TEST(Utf8, DecodeAdvancesPastEachCodePointAndAppendRoundTrips) {
  const std::string text = "a\xC3\xA9\xFF中😀";
  size_t pos = 0;
  std::vector<char32_t> cps;
  while (pos < text.size()) cps.push_back(decode_utf8(text, pos));
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', U'é', kReplacementChar, U'中', U'😀'}));
  EXPECT_EQ(pos, text.size());

  std::string out;
  for (char32_t cp : {U'a', U'é', U'中', U'😀', char32_t(0xD800), char32_t(0x110000)})
    append_utf8(out, cp);
  EXPECT_EQ(out, "aé中😀" + kFffd + kFffd);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\xE3\x80\x80中文\xE3\x80\x80", "中文"},  // U+3000 ideographic space
      {"\xC2\x85x\xC2\x85", "x"},                // U+0085 next line
      {"\xC2\xA0x\xE2\x80\xA8", "x"},            // no-break space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // zero-width space is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},        // nor is the byte-order mark
      {" a b ", "a b"},
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // an invalid byte stops trimming
      {" \xC2", "\xC2"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim(text), want);
  }
  EXPECT_EQ(trim_start("\xE3\x80\x80 a "), "a ");
  EXPECT_EQ(trim_end(" a\xE3\x80\x80"), " a");
  EXPECT_EQ(trim_end("😀\xC2\x85"), "😀");
  EXPECT_TRUE(is_blank("\xE3\x80\x80\t\xC2\x85"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(CaseMapping, FullUnicodeMappings) {
  const std::pair<std::string, std::string> lower[] = {
      {"İ", "i\xCC\x87"},  // dotted capital I becomes i with a combining dot
      {"I", "i"},          // not the Turkish dotless ı
      {"ΟΔΟΣ", "οδος"},    // final sigma at the end of a word
      {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},
      {"Σ", "σ"},  // alone it is not final
      {"ÀÉÎ Straße ẞ", "àéî straße ß"},
      {"C:\\Work", "c:\\work"},
      {"中文", "中文"},
      {"A\xFF", "a" + kFffd},
  };
  for (const auto& [text, want] : lower) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_lower(text), want);
  }
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("i"), "I");
}

TEST(CodePoints, CountAndTruncateNeverSplitACharacter) {
  const std::string text = "中文😀a";
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("a\xC0\x80"), 3u);      // each ill-formed byte counts once
  EXPECT_EQ(count_code_points("a\xF0\x9F\x98"), 2u);  // a truncated sequence counts once
  const std::pair<size_t, std::string> cuts[] = {
      {0, ""}, {1, "中"}, {2, "中文"}, {3, "中文😀"}, {4, text}, {100, text},
  };
  for (const auto& [n, want] : cuts) EXPECT_EQ(truncate_code_points(text, n), want);
  const std::string family = "👨\u200D👩\u200D👧";  // joined emoji: five code points
  EXPECT_EQ(count_code_points(family), 5u);
  for (size_t n = 0; n <= 5; ++n) EXPECT_TRUE(is_valid_utf8(truncate_code_points(family, n)));
  EXPECT_EQ(truncate_code_points(family, 1), "👨");
}

TEST(CharacterClasses, FollowTheUnicodeTables) {
  for (char32_t cp : {U'a', U'Z', U'é', U'中', U'Ω', U'ا'})
    EXPECT_TRUE(is_alphabetic(cp)) << uint32_t(cp);
  for (char32_t cp : {U'0', U'٣', U'Ⅻ', U'½'}) EXPECT_TRUE(is_numeric(cp)) << uint32_t(cp);
  for (char32_t cp : {U'-', U'_', U' ', U'😀', U'！', kReplacementChar})
    EXPECT_FALSE(is_alphanumeric(cp)) << uint32_t(cp);
  for (char32_t cp : {U' ', U'\u3000', U'\u0085', U'\u00A0', U'\u2029'})
    EXPECT_TRUE(is_white_space(cp)) << uint32_t(cp);
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(ReplaceAll, ScansLeftToRightWithoutRescanning) {
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("a/b/c", "/", "\\"), "a\\b\\c");
  EXPECT_EQ(replace_all("xx", "x", "xx"), "xxxx");
  EXPECT_EQ(replace_all("abc", "", "-"), "abc");
  EXPECT_EQ(replace_all("", "a", "b"), "");
}

}  // namespace
}  // namespace palimar::common
