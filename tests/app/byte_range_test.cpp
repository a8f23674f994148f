#include "app/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using palimar::app::ByteRangeAnswer;
using palimar::app::content_range;
using palimar::app::resolve_byte_range;
using Kind = ByteRangeAnswer::Kind;

TEST(ByteRange, AnswersOneRangeWholeOrRefused) {
  struct Case {
    const char* header;
    uint64_t size;
    Kind kind;
    uint64_t first, last;
    const char* content_range;
  };
  const Case cases[] = {
      {"", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=0-99", 1000, Kind::kPartial, 0, 99, "bytes 0-99/1000"},
      {"bytes=900-", 1000, Kind::kPartial, 900, 999, "bytes 900-999/1000"},
      {"bytes=-100", 1000, Kind::kPartial, 900, 999, "bytes 900-999/1000"},
      // Past the end: cut to the file; a suffix longer than the file is the whole file.
      {"bytes=990-5000", 1000, Kind::kPartial, 990, 999, "bytes 990-999/1000"},
      {"bytes=-5000", 1000, Kind::kPartial, 0, 999, "bytes 0-999/1000"},
      {"bytes=999-999", 1000, Kind::kPartial, 999, 999, "bytes 999-999/1000"},
      {" Bytes = 10 - 20 ", 1000, Kind::kPartial, 10, 20, "bytes 10-20/1000"},
      {"bytes=0-18446744073709551616", 1000, Kind::kPartial, 0, 999, "bytes 0-999/1000"},
      // Nothing of the file can be given.
      {"bytes=1000-", 1000, Kind::kUnsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=18446744073709551616-", 1000, Kind::kUnsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=-0", 1000, Kind::kUnsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0, "bytes */0"},
      {"bytes=-10", 0, Kind::kUnsatisfiable, 0, 0, "bytes */0"},
      // Not taken: the whole file, as if there were no header.
      {"bytes=5-2", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=0-1,4-5", 1000, Kind::kWhole, 0, 0, ""},
      {"items=0-1", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=-", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=a-b", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes=+1-2", 1000, Kind::kWhole, 0, 0, ""},
      {"bytes 0-1", 1000, Kind::kWhole, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.size));
    const ByteRangeAnswer a = resolve_byte_range(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind == Kind::kPartial) {
      EXPECT_EQ(a.first, c.first);
      EXPECT_EQ(a.last, c.last);
    }
    if (c.kind != Kind::kWhole) {
      EXPECT_EQ(content_range(a, c.size), c.content_range);
    }
  }
}

}  // namespace
