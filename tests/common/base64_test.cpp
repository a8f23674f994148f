/*
 * Exercises a base64 encoder and its strict decoder through known answers, round trips and
 * refusals. The encoder takes an alphabet and a padding flag. The decoder takes an alphabet and a
 * padding policy, and gives an empty optional when it refuses the text. The known answers and the
 * refusals are tables walked under SCOPED_TRACE, so a failure names its row. The tests share no
 * state and need no order.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace palimar::common {
namespace {

// Lengths 0 to 6 cover the three possible remainders of a 3-byte group. "foob" is one whole group
// plus one byte, so it ends in two digits and "==" or, bare, in just the two digits.
TEST(Base64, Rfc4648KnownAnswers) {
  const struct {
    const char* bytes;
    const char* padded;
    const char* bare;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::kStandard, false), c.bare);
    EXPECT_EQ(base64_decode(c.padded), std::optional<std::string>(c.bytes));
    EXPECT_EQ(base64_decode(c.bare, Base64Alphabet::kStandard, Base64Padding::kForbidden),
              std::optional<std::string>(c.bytes));
    EXPECT_EQ(base64_decode(c.padded, Base64Alphabet::kStandard, Base64Padding::kOptional),
              std::optional<std::string>(c.bytes));
    // kOptional has to take the bare form as well as the padded one above. For whole groups such
    // as "foo" the two forms are the same text.
    EXPECT_EQ(base64_decode(c.bare, Base64Alphabet::kStandard, Base64Padding::kOptional),
              std::optional<std::string>(c.bytes));
  }
}

TEST(Base64, TheTwoAlphabetsDifferInTheLastTwoDigits) {
  const std::string bytes("\xfb\xff\xbf", 3);  // 111110 111111 111110 111111
  // The four digits have the values 62, 63, 62, 63, the only ones the alphabets write differently,
  // so each output digit shows which alphabet was used.
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::kUrl), "-_-_");
  EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::kUrl), bytes);
  EXPECT_EQ(base64_decode("+/+/"), bytes);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64_decode("+/+/", Base64Alphabet::kUrl));
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  // The counter is an int because an 8-bit type could not hold 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 is one more than a multiple of 3, so the lengths 0, 37, 74, 111 leave 0, 1, 2, 0 bytes over
  // and the step keeps changing the kind of tail.
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string bytes = all.substr(0, len);
    for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrl}) {
      EXPECT_EQ(base64_decode(base64_encode(bytes, alphabet), alphabet), bytes);
      EXPECT_EQ(
          base64_decode(base64_encode(bytes, alphabet, false), alphabet, Base64Padding::kForbidden),
          bytes);
    }
  }
}

// The stray-bit rows keep decoding one-to-one. In "Zh==" the digit h is 100001: its top two bits
// finish the byte 'f' and 0001 is left over. Dropping those bits would make "Zh==" a second
// spelling of "Zg==".
TEST(Base64, MalformedTextIsRefused) {
  const struct {
    const char* text;
    Base64Padding padding;
    const char* why;
  } cases[] = {
      {"Zg", Base64Padding::kRequired, "padding missing"},
      {"Zm8", Base64Padding::kRequired, "padding missing"},
      {"Zg==", Base64Padding::kForbidden, "padding present"},
      {"Zm8=", Base64Padding::kForbidden, "padding present"},
      {"Zg=", Base64Padding::kRequired, "too little padding"},
      {"Zg=", Base64Padding::kOptional, "too little padding"},
      {"Zm8==", Base64Padding::kOptional, "too much padding"},
      {"Zm9v=", Base64Padding::kOptional, "padding after a whole group"},
      {"Zm9v====", Base64Padding::kOptional, "a group of padding"},
      {"Z===", Base64Padding::kRequired, "one digit in a group"},
      {"Z", Base64Padding::kOptional, "one digit in a group"},
      {"Zm9vY", Base64Padding::kOptional, "one digit in a group"},
      {"=", Base64Padding::kOptional, "padding alone"},
      {"==", Base64Padding::kOptional, "padding alone"},
      {"Zg==Zg==", Base64Padding::kRequired, "padding in the middle"},
      {"Z=g=", Base64Padding::kRequired, "padding inside a group"},
      {"Zh==", Base64Padding::kRequired, "stray bits after one byte"},
      {"Zm9=", Base64Padding::kRequired, "stray bits after two bytes"},
      {"Zm9vYh", Base64Padding::kForbidden, "stray bits without padding"},
      {"Zm9v\n", Base64Padding::kOptional, "a line break"},
      {"Zm 9v", Base64Padding::kOptional, "a space"},
      {" Zm9v", Base64Padding::kOptional, "a leading space"},
      {"Zm9v-_", Base64Padding::kOptional, "url digits in the standard alphabet"},
      {"Zm9\xc3\xa9", Base64Padding::kOptional, "a non-ASCII character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": " + c.why);
    EXPECT_FALSE(base64_decode(c.text, Base64Alphabet::kStandard, c.padding));
  }
  // This case stands outside the table because a const char* row would end at the NUL and leave
  // the valid text "Zm9v". The explicit length 5 carries the NUL to the decoder.
  EXPECT_FALSE(
      base64_decode(std::string("Zm9v\0", 5), Base64Alphabet::kStandard, Base64Padding::kOptional));
}

}  // namespace
}  // namespace palimar::common
