/*
 * Checks the helpers that the session readers rest on: finding log files, picking and cleaning
 * titles, turning times and encoded paths into text, reading within limits and counting tokens.
 * Tests that write files do so in a TempDir of their own and set modification times by hand where
 * order or cache reuse depends on them. A missing file gives an empty list, an empty string, no
 * value, zero or false, depending on the helper.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "agents/sessions_tokens.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::set_mtime;
using testing::TempDir;
using testing::write_lines;
using testing::write_text;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(FindSessionFiles, MatchesExtensionExactlyNewestFirstWithinDepth) {
  TempDir dir;
  const fs::path r = dir.path();
  write_text(r / "a.jsonl", "");
  set_mtime(r / "a.jsonl", 1000);
  write_text(r / "x" / "b.jsonl", "");
  set_mtime(r / "x" / "b.jsonl", 3000);
  write_text(r / "two.dots.jsonl", "");
  set_mtime(r / "two.dots.jsonl", 2000);
  // Neither this nor the next file may match: the extension is compared with its case, and a name
  // that is only .jsonl has no extension. Both keep the time of writing, so a false match would
  // sort to the front of both lists.
  write_text(r / "UPPER.JSONL", "");
  write_text(r / ".jsonl", "");
  // A folder with a matching name is not a result itself, but it is still searched.
  fs::create_directories(r / "folder.jsonl");
  write_text(r / "folder.jsonl" / "c.jsonl", "");
  set_mtime(r / "folder.jsonl" / "c.jsonl", 500);
  write_text(r / "1/2/3/4/five.jsonl", "");  // five levels below: found
  set_mtime(r / "1/2/3/4/five.jsonl", 100);
  write_text(r / "1/2/3/4/5/six.jsonl", "");  // six levels: never
  EXPECT_EQ(
      names(find_session_files(r, "jsonl", 100)),
      (std::vector<std::string>{"b.jsonl", "two.dots.jsonl", "a.jsonl", "c.jsonl", "five.jsonl"}));
  // The limit applies after sorting: times 3000 and 2000 win, whatever order the folders were
  // walked in.
  EXPECT_EQ(names(find_session_files(r, "jsonl", 2)),
            (std::vector<std::string>{"b.jsonl", "two.dots.jsonl"}));
  EXPECT_TRUE(find_session_files(r / "missing", "jsonl", 10).empty());
}

TEST(ExtractMessageText, Cases) {
  EXPECT_EQ(extract_message_text(Json("  hi ")), std::optional<std::string>("  hi "));
  EXPECT_EQ(extract_message_text(Json("   ")), std::nullopt);
  // The first part whose text is a non-blank string wins. The image, the blank text and the number
  // 5 are passed over, and later parts are not joined on.
  EXPECT_EQ(extract_message_text(Json::parse(
                R"([{"type":"image"},{"text":"  "},{"text":5},{"text":"word"},{"text":"later"}])")),
            std::optional<std::string>("word"));
  EXPECT_EQ(extract_message_text(Json(5)), std::nullopt);
  EXPECT_EQ(extract_message_text(Json::object()), std::nullopt);
}

TEST(CleanSessionTitle, Cases) {
  // Boilerplate and tag lines are skipped, and the first line left is trimmed and used; when none
  // is left the title is empty. A text of 120 letters stays whole, while 130 are cut to 120 and
  // gain an ellipsis.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"OS Version: 10\nShell: bash\n  fix the login  \nmore", "fix the login"},
      {"<tag>\n{json}\n}", ""},
      {"Note: x\n</done>\nIDENTITY y\n\nreal", "real"},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(130, 'b'), std::string(120, 'b') + "\u2026"},
      {"ÄBC 中文", "ÄBC 中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_session_title(c.in), c.out) << c.in;
}

TEST(TimeText, FileTimesAndMillis) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempDir dir;
  write_text(dir.path() / "f", "x");
  set_mtime(dir.path() / "f", 1746063012);
  EXPECT_EQ(file_modified_rfc3339(dir.path() / "f"), "2025-05-01T09:30:12+08:00");
  EXPECT_EQ(file_modified_rfc3339(dir.path() / "missing"), "");
  EXPECT_EQ(millis_to_local_rfc3339(0), "1970-01-01T08:00:00+08:00");
  EXPECT_EQ(millis_to_local_rfc3339(1999), millis_to_local_rfc3339(1000));
  // Rounds down, not towards zero: -1 ms belongs to second -1, while truncation would give
  // 08:00:00.
  EXPECT_EQ(millis_to_local_rfc3339(-1), "1970-01-01T07:59:59+08:00");
  // Far beyond any year the format can hold, so the result is empty instead of a wrapped date.
  EXPECT_EQ(millis_to_local_rfc3339(INT64_MAX), "");
}

TEST(PathText, LastComponentAndStems) {
  EXPECT_EQ(last_component("/home/ann/shop"), "shop");
  EXPECT_EQ(last_component("/home/ann/shop/"), "shop");
  EXPECT_EQ(last_component("C:\\work\\shop"), "shop");
  EXPECT_EQ(last_component("/"), "");
  EXPECT_EQ(last_component("C:\\"), "");
  EXPECT_EQ(last_component(""), "");
  EXPECT_EQ(file_stem_text("/x/abc.def.jsonl"), "abc.def");
  EXPECT_EQ(file_stem_text("/x/.hidden"), ".hidden");
}

TEST(PathText, NetworkAndNulPathsAreNeverLookedUp) {
  EXPECT_FALSE(is_local_path_text("//server/share"));
  EXPECT_FALSE(is_local_path_text("\\\\server\\share"));
  // The length 6 keeps the NUL and the x; without it the string would end at /tmp and pass.
  EXPECT_FALSE(is_local_path_text(std::string("/tmp\0x", 6)));
  EXPECT_FALSE(is_existing_dir_text("//tmp"));  // would name /tmp, but is refused untouched
  EXPECT_TRUE(is_existing_dir_text("/tmp"));
}

// Lines are read in blocks: one that spans two blocks comes whole, the cap cuts the file
// (its last partial line then counts as a line), and a tail starts at a whole line.
TEST(BoundedReads, LinesAcrossBlocksCapsAndTails) {
  TempDir dir;
  const fs::path f = dir.path() / "log.jsonl";
  const std::string long_line(300000, 'x');  // longer than one block
  write_text(f, "a\r\n" + long_line + "\nb\nlast");
  auto lines = [&](uint64_t cap) {
    std::vector<std::string> out;
    EXPECT_TRUE(for_each_file_line_within(f, cap, [&](std::string_view l) {
      out.emplace_back(l.size() > 10 ? std::to_string(l.size()) : std::string(l));
      return true;
    }));
    return out;
  };
  EXPECT_EQ(lines(1u << 20), (std::vector<std::string>{"a", "300000", "b", "last"}));
  // Five bytes cover a, CR, LF and two of the x's.
  EXPECT_EQ(lines(5), (std::vector<std::string>{"a", "xx"}));
  std::vector<std::string> first;
  for_each_file_line_within(f, 1u << 20, [&](std::string_view l) {
    first.emplace_back(l.substr(0, 1));
    return false;
  });
  EXPECT_EQ(first, std::vector<std::string>{"a"});

  // The last 8 bytes are x, LF, b, LF and last; the x is the end of a cut line, so it is dropped.
  EXPECT_EQ(read_file_tail(f, 8), std::optional<std::string>("b\nlast"));
  EXPECT_EQ(read_file_tail(f, 1u << 20)->size(), fs::file_size(f));
  EXPECT_EQ(read_file_tail(dir.path() / "missing", 8), std::nullopt);
  EXPECT_FALSE(for_each_file_line_within(dir.path(), 8, [](std::string_view) { return true; }));
}

TEST(PathDecoding, CursorSlugAndTraeLocation) {
  EXPECT_EQ(decode_cursor_slug("home-ann-shop"), std::optional<std::string>("/home/ann/shop"));
  EXPECT_EQ(decode_cursor_slug("1234"), std::nullopt);
  EXPECT_EQ(decode_trae_location("file:///home/ann/My%20App"),
            std::optional<std::string>("/home/ann/My App"));
  // Three escapes make one character: each yields a byte, and the bytes together are UTF-8.
  EXPECT_EQ(decode_trae_location("file:///home/x/%E4%B8%AD"),
            std::optional<std::string>("/home/x/中"));
  EXPECT_EQ(decode_trae_location("file:///home/a%2"), std::optional<std::string>("/home/a%2"));
  // The sign is accepted as part of the number, so %+5 gives byte 5. The expected literal is split
  // because the hex escape would otherwise take the b as another digit.
  EXPECT_EQ(decode_trae_location("file:///home/a%+5b"), std::optional<std::string>("/home/a\x05"
                                                                                   "b"));
  EXPECT_EQ(decode_trae_location("file:///c%3A/Users/me"),
            std::optional<std::string>("c:/Users/me"));
  EXPECT_EQ(decode_trae_location("file:///home/a%00b"), std::nullopt);
  EXPECT_EQ(decode_trae_location("file:////server/share"), std::nullopt);
  EXPECT_EQ(decode_trae_location("file://host/share"), std::nullopt);
  EXPECT_EQ(decode_trae_location(""), std::nullopt);
}

TEST(TokenReaders, SumAndMaxOfLines) {
  TempDir dir;
  const fs::path sum = dir.path() / "sum.jsonl";
  write_lines(sum,
              {
                  R"({"message":{"usage":{"input":10,"output":5}}})",                  // 15
                  R"({"message":{"usage":{"input":1,"output":1,"totalTokens":40}}})",  // 40
                  R"({"usage":{"input":2,"output":3,"totalTokens":12.5}})",            // 5
                  R"({"message":{"role":"user"},"usage":{"input":7}})",  // message without usage: 7
                  "not json",
                  "\xff\xfe",
              });
  // 15 + 40 + 5 + 7. A whole totalTokens replaces the parts, but 12.5 does not, so that row counts
  // 2 + 3. The two unreadable lines add nothing.
  EXPECT_EQ(sum_jsonl_usage_tokens(sum), 67);
  const fs::path max = dir.path() / "max.jsonl";
  write_lines(
      max, {
               R"({"providerData":{"usage":{"totalTokens":100}}})",
               R"({"providerData":{"usage":{"totalTokens":250}}})",
               R"({"providerData":{"usage":{"totalTokens":"x"},"rawUsage":{"total_tokens":180}}})",
           });
  // The values are not added up, which would give 530; the largest one stands even though a
  // smaller one follows.
  EXPECT_EQ(max_provider_usage_tokens(max), 250);
  EXPECT_EQ(sum_jsonl_usage_tokens(dir.path() / "missing"), 0);
}

TEST(TokenReaders, CacheReusesTotalUntilTimeOrSizeChanges) {
  TempDir dir;
  const fs::path f = dir.path() / "s.jsonl";
  write_lines(f, {R"({"usage":{"input":1,"output":1}})"});
  set_mtime(f, 5000);
  int calls = 0;
  auto reader = [&](const fs::path& p) {
    ++calls;
    return sum_jsonl_usage_tokens(p);
  };
  EXPECT_EQ(cached_file_tokens(f, reader), 2);
  EXPECT_EQ(cached_file_tokens(f, reader), 2);
  EXPECT_EQ(calls, 1);
  // Same size and time, other content: the cached total stands.
  write_lines(f, {R"({"usage":{"input":5,"output":1}})"});
  // Puts the old time back; otherwise the rewrite alone would make the cached total stale.
  set_mtime(f, 5000);
  EXPECT_EQ(cached_file_tokens(f, reader), 2);
  write_lines(f, {R"({"usage":{"input":5,"output":1}})", R"({"usage":{"input":1,"output":0}})"});
  // The time is the same again, so only the larger size triggers the new read: 6 + 1 = 7.
  set_mtime(f, 5000);
  EXPECT_EQ(cached_file_tokens(f, reader), 7);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cached_file_tokens(dir.path() / "missing", reader), 0);
}

TEST(LineReader, LimitsAndInvalidUtf8) {
  TempDir dir;
  const fs::path f = dir.path() / "l.txt";
  write_lines(f, {"a", "b\r", "\xff", "c", "d"});
  std::vector<std::string> seen;
  auto collect = [&](std::string_view l) {
    seen.emplace_back(l);
    return true;
  };
  // The limits are bytes, lines and whether invalid UTF-8 ends the reading. Here it does, so c and
  // d are not seen, yet the call still succeeds.
  ASSERT_TRUE(for_each_limited_line(f, LineLimits{1000, 10, true}, collect));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  seen.clear();
  // Now the invalid line is skipped and does not use up one of the three lines, so c is still
  // reached.
  ASSERT_TRUE(for_each_limited_line(f, LineLimits{1000, 3, false}, collect));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  seen.clear();
  ASSERT_TRUE(for_each_limited_line(f, LineLimits{3, 10, true}, collect));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));  // "b" cut at the byte limit
  EXPECT_FALSE(for_each_limited_line(dir.path() / "missing", LineLimits{}, collect));
}

}  // namespace
}  // namespace palimar::agents
