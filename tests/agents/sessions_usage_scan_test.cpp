#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "agents/sessions_sources.h"
#include "agents/sessions_usage_scan.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct Case {
  std::string line;
  bool accepted;
  bool has_usage = false;
  int64_t tokens = 0;
  const char* id = nullptr;  // nullptr: no id
};

std::string nest(int arrays) {
  return R"({"usage":{"input_tokens":1},"d":)" + std::string(static_cast<size_t>(arrays), '[') +
         std::string(static_cast<size_t>(arrays), ']') + "}";
}

// Each line is read by the scanner and by the full parse; both must agree with each other
// and with the expectation, which pins what the full parse gives.
TEST(UsageLineScanner, AgreesWithTheFullParse) {
  const std::vector<Case> cases = {
      {R"({"message":{"id":"m1","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":9}}})",
       true, true, 6, "m1"},
      {R"({"usage":{"input_tokens":4}})", true, true, 4},
      // A message without usage falls back to the line's; one with usage never does.
      {R"({"message":{"id":"m"},"usage":{"output_tokens":5}})", true, true, 5, "m"},
      {R"({"usage":{"output_tokens":5},"message":{"usage":null}})", true, true, 0},
      {R"({"message":"text","usage":{"output_tokens":5}})", true, true, 5},
      {R"({"message":{"usage":[1,2]},"usage":{"input_tokens":5}})", true, true, 0},
      // "usage" inside strings, escaped quotes around it.
      {R"({"type":"user","message":{"content":"\"usage\":{\"input_tokens\":5}"}})", true},
      {R"({"a":"\\\"usage\\\"","b":"x\"}"})", true},
      // Escapes in keys count by their decoded text.
      {R"({"message":{"us\u0061ge":{"input_tokens":7}}})", true, true, 7},
      {R"({"message":{"id":"m\"1\u00e9\ud83d\ude00\/\n","usage":{}}})", true, true, 0,
       "m\"1\xc3\xa9\xf0\x9f\x98\x80/\n"},
      {R"({"message":{"id":7,"usage":{"input_tokens":1}}})", true, true, 1},
      {"{\"k\\u0000\":1,\"k\":2}", true},
      // Repeated keys are refused at any depth, spelled alike or not; siblings may share.
      {R"({"a":1,"\u0061":2,"usage":{"input_tokens":1}})", false},
      {R"({"usage":{"input_tokens":1,"input_tokens":2}})", false},
      {R"({"x":{"y":[{"a":1,"a":1}]}})", false},
      {R"({"x":{"a":1},"y":{"a":1},"a":{"a":{}},"usage":{"input_tokens":3}})", true, true, 3},
      // Counts only directly inside the usage object.
      {R"({"usage":{"detail":{"input_tokens":100},"input_tokens":2}})", true, true, 2},
      {R"({"message":{"content":[{"usage":{"input_tokens":9}}]},"usage":{"output_tokens":4}})",
       true, true, 4},
      {R"({"x":{"message":{"usage":{"input_tokens":9}}}})", true},
      // Numbers at the 64-bit limits; what is not a signed integer counts 0.
      {R"({"usage":{"input_tokens":9223372036854775807}})", true, true, kMax},
      {R"({"usage":{"input_tokens":9223372036854775807,"output_tokens":1}})", true, true, kMax},
      {R"({"usage":{"input_tokens":9223372036854775808,"output_tokens":1}})", true, true, 1},
      {R"({"usage":{"input_tokens":18446744073709551615,"output_tokens":1}})", true, true, 1},
      {R"({"usage":{"input_tokens":18446744073709551616,"output_tokens":1}})", true, true, 1},
      {R"({"usage":{"input_tokens":18446744073709551626,"output_tokens":1}})", true, true, 1},
      {R"({"usage":{"input_tokens":-18446744073709551626,"output_tokens":1}})", true, true, 1},
      {R"({"usage":{"input_tokens":-9223372036854775808}})", true, true, kMin},
      {R"({"usage":{"input_tokens":-9223372036854775808,"output_tokens":-1}})", true, true, kMin},
      {R"({"usage":{"input_tokens":-9223372036854775809,"output_tokens":3}})", true, true, 3},
      {R"({"usage":{"input_tokens":99999999999999999999999999,"output_tokens":3}})", true, true, 3},
      {R"({"usage":{"input_tokens":1.0,"output_tokens":1e2,"cache_creation_input_tokens":-0}})",
       true, true, 0},
      {R"({"usage":{"input_tokens":"5","output_tokens":true,"cache_creation_input_tokens":2E+1}})",
       true, true, 0},
      // What the reader holds as floating point must fit a double.
      {R"({"usage":{"input_tokens":1},"c":1e308,"d":-1.5e-400})", true, true, 1},
      {R"({"usage":{"input_tokens":1},"c":1e309})", false},
      {R"({"usage":{"input_tokens":1},"c":-2.5E+400})", false},
      {R"({"usage":{"input_tokens":1},"c":)" + std::string(400, '9') + "}", false},
      {R"({"usage":{"input_tokens":1},"c":-)" + std::string(300, '9') + "}", true, true, 1},
      {R"({"usage":{"input_tokens":01}})", false},
      {R"({"usage":{"input_tokens":1.}})", false},
      {R"({"usage":{"input_tokens":.5}})", false},
      {R"({"usage":{"input_tokens":-}})", false},
      {R"({"usage":{"input_tokens":+1}})", false},
      {R"({"usage":{"input_tokens":1e}})", false},
      {R"({"usage":{"input_tokens":0x10}})", false},
      // UTF-8 inside strings; anything else is refused.
      {"{\"t\":\"\xf0\x9f\x98\x80\xe4\xb8\xad\xc3\xa9\",\"usage\":{}}", true, true, 0},
      {"{\"t\":\"\xff\",\"usage\":{}}", false},
      {"{\"t\":\"\xc0\xaf\",\"usage\":{}}", false},
      {"{\"t\":\"\xed\xa0\x80\",\"usage\":{}}", false},
      {"{\"t\":\"\xe2\x82\",\"usage\":{}}", false},
      {"{\"t\":\"\xf4\x90\x80\x80\",\"usage\":{}}", false},
      {"{\"t\":\"\xe0\x80\x80\",\"usage\":{}}", false},
      {"{\"t\":\"\x80\",\"usage\":{}}", false},
      {"{\"t\xf0\x9f\x98\":1}", false},
      // Escapes: lone surrogates and unknown ones are refused.
      {R"({"t":"\ud800","usage":{}})", false},
      {R"({"t":"\udc00","usage":{}})", false},
      {R"({"t":"\ud800\u0041","usage":{}})", false},
      {R"({"t":"\x41","usage":{}})", false},
      {R"({"t":"\u00g1","usage":{}})", false},
      {R"({"t":"\u00)", false},
      {"{\"t\":\"a\tb\",\"usage\":{}}", false},
      {std::string("{\"t\":\"a\0b\",\"usage\":{}}", 19), false},
      // Nesting: 128 levels with the line's object, no more.
      {nest(127), true, true, 1},
      {nest(128), false},
      // The line as a whole.
      {" \t{\"usage\":{\"input_tokens\":2}}\r\n ", true, true, 2},
      {"\xef\xbb\xbf{\"usage\":{\"input_tokens\":2}}", false},
      {R"({"usage":{"input_tokens":2}} x)", false},
      {R"({"usage":{"input_tokens":2}}{})", false},
      {R"({"usage":{"input_tokens":2},})", false},
      {R"({"usage":{"input_tokens":2}}})", false},
      {R"({"usage" {"input_tokens":2}})", false},
      {R"({"usage":{"input_tokens":2})", false},
      {std::string("{\"usage\":{\"input_tokens\":2}} \0x]", 32), false},
      {std::string("{\"usage\":{\"input_tokens\":2}}\0", 29), false},
      {std::string("{\"usage\":{\"input_tokens\":2}\0}", 29), false},
      {R"({"a":[1,],"usage":{}})", false},
      {R"({"a":tru,"usage":{}})", false},
      {R"({"a":[true,false,null,{}],"usage":{"input_tokens":3}})", true, true, 3},
      {R"([{"usage":{"input_tokens":2}}])", false},
      {R"("usage")", false},
      {"", false},
      {"{}", true},
      {R"({'usage':{}})", false},
      {R"({"usage":{}/*c*/})", false},
  };
  UsageLineScanner scanner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UsageLine fast, full;
    const bool fast_ok = scanner.scan(c.line, fast);
    const bool full_ok = parse_usage_line_fully(c.line, full);
    ASSERT_EQ(fast_ok, full_ok);
    ASSERT_EQ(fast_ok, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(fast, full);
    EXPECT_EQ(fast.has_usage, c.has_usage);
    EXPECT_EQ(fast.tokens, c.tokens);
    EXPECT_EQ(fast.has_id, c.id != nullptr);
    if (c.id != nullptr) {
      EXPECT_EQ(fast.id, c.id);
    }
  }
}

// A line longer than the reader's block, first without its line feed and then completed
// and followed by more, is counted once and resumed from the right place.
TEST(UsageLineScanner, LongLinesAcrossBlocksAndAppends) {
  testing::TempHome home;
  const fs::path f = home.path() / ".claude" / "projects" / "p" / "long.jsonl";
  const std::string pad(700000, 'x');
  const std::string head = R"({"type":"user","message":{"content":"go"}})";
  const std::string big = R"({"type":"assistant","pad":")" + pad +
                          R"(","message":{"id":"b","usage":{"input_tokens":3,"output_tokens":4}}})";
  testing::write_lines(f, {head, big});
  testing::set_mtime(f, 1700000000);
  const auto tokens = [] {
    std::vector<AgentSession> out;
    read_claude_sessions(out);
    return out.at(0).tokens;
  };
  EXPECT_EQ(tokens(), 7);
  {
    std::ofstream app(f, std::ios::app | std::ios::binary);
    app << R"({"usage":{"input_tokens":10},"pad":")" << pad;  // cut inside the string
  }
  testing::set_mtime(f, 1700000100);
  EXPECT_EQ(tokens(), 7);
  {
    std::ofstream app(f, std::ios::app | std::ios::binary);
    app << "\"}\n"
        << R"({"message":{"id":"b","usage":{"output_tokens":100}}})"
        << "\n";
  }
  testing::set_mtime(f, 1700000200);
  EXPECT_EQ(tokens(), 110);
  // The same bytes read afresh give the same total.
  const fs::path copy = f.parent_path() / "copy.jsonl";
  fs::copy_file(f, copy);
  std::vector<AgentSession> out;
  read_claude_sessions(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tokens, 110);
  EXPECT_EQ(out[1].tokens, 110);
}

}  // namespace
}  // namespace palimar::agents
