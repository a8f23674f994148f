#include "common/time.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace palimar::common {
namespace {

// 2025-03-01T01:30:05.123Z
constexpr int64_t kInstant = 1740792605123;

TEST(Rfc3339Local, MillisecondsAndOffsetOfTheZone) {
  const std::pair<const char*, const char*> cases[] = {
      {"Asia/Shanghai", "2025-03-01T09:30:05.123+08:00"},
      {"UTC", "2025-03-01T01:30:05.123Z"},
      {"America/New_York", "2025-02-28T20:30:05.123-05:00"},
      {"Asia/Kolkata", "2025-03-01T07:00:05.123+05:30"},
      {"America/St_Johns", "2025-02-28T22:00:05.123-03:30"},
      {"XYZ-8", "2025-03-01T09:30:05.123+08:00"},  // a POSIX rule, no zone database needed
  };
  for (const auto& [tz, want] : cases) {
    SCOPED_TRACE(tz);
    testing::ScopedTimeZone zone(tz);
    EXPECT_EQ(format_rfc3339_local(from_unix_millis(kInstant)), want);
    EXPECT_EQ(format_rfc3339_utc(from_unix_millis(kInstant)), "2025-03-01T01:30:05.123Z");
    EXPECT_EQ(parse_rfc3339(want), from_unix_millis(kInstant));
  }
}

TEST(Rfc3339Local, SummerTimeAndTimesBeforeTheEpoch) {
  testing::ScopedTimeZone zone("America/New_York");
  // 2025-07-01T12:00:00Z falls in daylight saving time.
  EXPECT_EQ(format_rfc3339_local(from_unix_millis(1751371200000)), "2025-07-01T08:00:00.000-04:00");
  EXPECT_EQ(local_offset_seconds(from_unix_millis(1751371200000)), -4 * 3600);
  EXPECT_EQ(local_offset_seconds(from_unix_millis(kInstant)), -5 * 3600);
  testing::ScopedTimeZone utc("UTC");
  EXPECT_EQ(format_rfc3339_local(from_unix_millis(-1)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(to_unix_millis(from_unix_millis(-1)), -1);
  // Sub-millisecond parts are cut toward the past, never rounded up.
  EXPECT_EQ(format_rfc3339_local(from_unix_millis(kInstant) + std::chrono::microseconds(999)),
            "2025-03-01T01:30:05.123Z");
}

TEST(LocalStamps, SecondsAndMilliseconds) {
  testing::ScopedTimeZone zone("Asia/Shanghai");
  const SystemTime t = from_unix_millis(kInstant);
  EXPECT_EQ(format_local(t, kStampMillis), "20250301-093005.123");
  EXPECT_EQ(format_local(t, kStampSeconds), "20250301-093005");
  EXPECT_EQ(format_local(from_unix_millis(kInstant - 123), kStampMillis), "20250301-093005.000");
  EXPECT_EQ(format_local(t, "%.3f|%H%.3f"), ".123|09.123");
  EXPECT_EQ(format_local(t, "ledger-%Y%m%d-%H%M%S%.3f.jsonl.bak"),
            "ledger-20250301-093005.123.jsonl.bak");
  EXPECT_EQ(format_local(t, "plain"), "plain");
  EXPECT_EQ(format_local(t, ""), "");
}

TEST(ParseRfc3339, AcceptedForms) {
  const std::pair<const char*, int64_t> cases[] = {
      {"2025-03-01T01:30:05.123Z", kInstant},
      {"2025-03-01t01:30:05.123z", kInstant},
      {"2025-03-01 09:30:05.123+08:00", kInstant},
      {"2025-02-28T20:00:05.123-05:30", kInstant},
      {"2025-03-01T01:30:05Z", kInstant - 123},
      {"2025-03-01T01:30:05.1Z", kInstant - 23},
      {"2025-03-01T01:30:05.123999999999Z", kInstant},  // long fractions are cut
      {"2025-03-01T01:30:05.000+00:00", kInstant - 123},
      {"2025-03-01T01:30:05.000-00:00", kInstant - 123},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2016-12-31T23:59:60Z", 1483228799000},  // a leap second reads as :59
  };
  for (const auto& [text, millis] : cases) {
    SCOPED_TRACE(text);
    const auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(to_unix_millis(*t), millis);
  }
}

TEST(ParseRfc3339, RefusedForms) {
  const char* cases[] = {
      "",
      "2025-03-01",
      "2025-03-01T01:30:05",       // no offset
      "2025-03-01T01:30:05.Z",     // empty fraction
      "2025-03-01T01:30:05+0800",  // offset without colon
      "2025-03-01T01:30:05+08",    // offset without minutes
      "2025-03-01T01:30:05+24:00",
      "2025-03-01T01:30:05+08:60",
      "2025-03-01T01:30:05Zjunk",
      "2025-03-01T01:30:05Z ",
      " 2025-03-01T01:30:05Z",
      "2025-03-01_01:30:05Z",
      "2025-03-01T1:30:05Z",
      "2025-3-01T01:30:05Z",
      "2025-13-01T00:00:00Z",
      "2025-00-01T00:00:00Z",
      "2025-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-03-00T00:00:00Z",
      "2025-03-01T24:00:00Z",
      "2025-03-01T23:60:00Z",
      "2025-03-01T23:59:61Z",
      "+2025-03-01T00:00:00Z",
      "２０２５-03-01T00:00:00Z",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(ParseRfc3339, ReadsBackWhatTheFormatterWrites) {
  for (const char* tz : {"Asia/Shanghai", "UTC", "America/New_York", "Australia/Adelaide"}) {
    testing::ScopedTimeZone zone(tz);
    for (int64_t millis : {int64_t{0}, kInstant, int64_t{1751371200999}, int64_t{-86400001}}) {
      const SystemTime t = from_unix_millis(millis);
      EXPECT_EQ(parse_rfc3339(format_rfc3339_local(t)), t) << tz << " " << millis;
      EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(t)), t);
    }
  }
}

}  // namespace
}  // namespace palimar::common
