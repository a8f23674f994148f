/*
 * Feeds fixed provider answers and agent reports to the usage recorder, then reads the call log
 * back and compares it with the expected records. Inputs and records are matched by position, so
 * the order of the recording calls is the order of the lines read. The recording tests set up a
 * temporary home before their first call; the tests of the count parser, the agent detection and
 * the capturing reader need none.
 */
#include "gateway/usage_recorder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/clock.h"
#include "gateway/capturing_reader.h"
#include "gateway/llm_call.h"
#include "support/temp_home.h"

namespace palimar::gateway {
namespace {

// Reads the log from the path the recorder module itself gives. No line is skipped or filtered, so
// the sizes the tests check are line counts of the log. A log that was not created gives an empty
// list.
std::vector<LlmCall> recorded() {
  std::vector<LlmCall> calls;
  std::ifstream in(llm_calls_path());
  std::string line;
  while (std::getline(in, line)) calls.push_back(llm_call_from_line(line).value());
  return calls;
}

// For literals known to be valid JSON: the result is unwrapped without a check.
Json parse(std::string_view text) { return common::parse_json(text).value(); }

// Either an input or an output count makes usage found; a cache count alone does not, and is then
// dropped too (300 becomes 0). Only integers are counts: 12.0 and "7" are ignored, while -3 is
// kept as it is. 18446744073709551615 does not fit a signed 64-bit count, so it reads as 0, but
// the 1 beside it still makes the usage found.
TEST(ReadUsageCounts, ReadsEachShapeAndRefusesWhatIsNoCount) {
  struct Case {
    const char* body;
    bool found;
    int64_t in, out, cache_read, cache_write;
  } cases[] = {
      {R"({"usage":{"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":64}}})",
       true, 100, 20, 64, 0},
      {R"({"usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":300,"cache_creation_input_tokens":40}})",
       true, 10, 5, 300, 40},
      {R"({"usage":{"input_tokens":8,"output_tokens":2,"input_tokens_details":{"cached_tokens":4}}})",
       true, 8, 2, 4, 0},
      {R"({"usage":{"cache_read_input_tokens":300}})", false, 0, 0, 0, 0},
      {R"({"usage":{"prompt_tokens":12.0}})", false, 0, 0, 0, 0},
      {R"({"usage":{"prompt_tokens":-3,"output_tokens":"7"}})", true, -3, 0, 0, 0},
      {R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1}})", true, 0, 1, 0,
       0},
      {R"({"usage":null})", false, 0, 0, 0, 0},
      {R"([1])", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const UsageCounts u = read_usage_counts(parse(c.body));
    EXPECT_EQ(u.found, c.found) << c.body;
    EXPECT_EQ(u.input_tokens, c.in) << c.body;
    EXPECT_EQ(u.output_tokens, c.out) << c.body;
    EXPECT_EQ(u.cache_read_tokens, c.cache_read) << c.body;
    EXPECT_EQ(u.cache_write_tokens, c.cache_write) << c.body;
  }
}

// Matching ignores case, and the order of the rules decides rather than the order of words:
// "cursor codex" is Codex. A blank override counts as none, so "x" falls back to Gateway, while "
// My Bot " beats the matching "claude" and keeps its spaces.
TEST(DetectAgent, FirstMatchingRowOrTheOverride) {
  struct Case {
    const char* ua;
    std::optional<std::string> override_name;
    const char* agent;
  } cases[] = {
      {"Claude-CLI/1.0", std::nullopt, "Claude Code"},
      {"OpenAI/Python 1.0", std::nullopt, "Gateway"},
      {"cursor codex", std::nullopt, "Codex"},
      {"aider/0.5", std::nullopt, "Aider"},
      {"x", std::string("   "), "Gateway"},
      {"claude", std::string(" My Bot "), " My Bot "},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_agent(c.ua, c.override_name), c.agent) << c.ua;
}

// The user agent here is what makes the table test expect "Claude Code", and its loop also
// compares the project and provider with these literals. Change them together.
ProxiedCallInfo info_for(bool stream, uint16_t status = 200) {
  ProxiedCallInfo info;
  info.project = "P";
  info.provider = "api.example";
  info.user_agent = "claude-cli";
  info.stream = stream;
  info.status = status;
  info.started_at = common::clock().steady_now();
  return info;
}

// The answers of the three API shapes, as JSON and as event streams.
TEST(RecordProxiedUsage, ReadsModelAndUsageOfEveryApiShape) {
  palimar::testing::TempHome home;
  home.data_dir();
  // The rows fix when a 200 answer counts as failed. An "error" that is not null fails it, even an
  // empty string beside valid usage. Otherwise a "code" fails it, unless "choices", "content" or
  // "usage" is there as well. A null "error" alone, an empty object or a body that is not JSON is
  // no failure.
  struct Case {
    const char* name;
    bool stream;
    uint16_t status;
    // In a stream, later events refine earlier ones field by field. In "messages stream" the first
    // event gives 10 in, 1 out and 7 cached; the delta replaces only the output with 57, so 10, 57
    // and 7 remain. The trailing event that is not JSON changes nothing.
    std::string body;
    const char* model;
    int64_t in, out, cache_read, cache_write;
    // Three outcomes, never both true: usage read from a good answer is observed, a good answer
    // without usage is estimated, and a failed call is neither, even when its counts were read.
    bool observed, estimated;
    // A 200 whose body reports an error is recorded as 502; 400 and 429 stay as they came.
    uint16_t recorded_status;
  } cases[] = {
      {"chat json", false, 200,
       R"({"model":"gpt-4o","choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":64}}})",
       "gpt-4o", 100, 20, 64, 0, true, false, 200},
      {"chat stream", true, 200,
       "data: {\"model\":\"gpt-4o\",\"choices\":[{}],\"usage\":null}\n\n"
       "data: "
       "{\"model\":\"gpt-4o-2024\",\"choices\":[],\"usage\":{\"prompt_tokens\":11,\"completion_"
       "tokens\":4}}\r\n\r\n"
       "data: [DONE]\n\n",
       "gpt-4o-2024", 11, 4, 0, 0, true, false, 200},
      {"chat stream without usage", true, 200, "data: {\"choices\":[]}\n\ndata: [DONE]\n\n",
       "unknown", 0, 0, 0, 0, false, true, 200},
      {"responses stream", true, 200,
       "event: response.created\ndata: "
       "{\"type\":\"response.created\",\"response\":{\"model\":\"o4\",\"usage\":null}}\n\n"
       "event: response.completed\ndata: "
       "{\"type\":\"response.completed\",\"response\":{\"model\":\"o4-mini\",\"usage\":"
       "{\"input_tokens\":50,\"output_tokens\":9,\"input_tokens_details\":{\"cached_tokens\":30}}}}"
       "\n\n",
       "o4-mini", 50, 9, 30, 0, true, false, 200},
      {"responses json", false, 200,
       R"({"model":"o4","output":[],"usage":{"input_tokens":5,"output_tokens":6}})", "o4", 5, 6, 0,
       0, true, false, 200},
      {"messages json", false, 200,
       R"({"model":"claude-x","content":[],"usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":300,"cache_creation_input_tokens":40}})",
       "claude-x", 10, 5, 300, 40, true, false, 200},
      {"messages stream", true, 200,
       "event: message_start\ndata: "
       "{\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":{\"input_"
       "tokens\":10,\"output_tokens\":1,\"cache_read_input_tokens\":7}}}\n\n"
       "event: ping\ndata: {\"type\": \"ping\"}\n\n"
       "event: message_delta\ndata: "
       "{\"type\":\"message_delta\",\"usage\":{\"output_tokens\":57}}\n\n"
       "data: not json\n\n",
       "claude-x", 10, 57, 7, 0, true, false, 200},
      {"2xx error", false, 200, R"({"error":{"message":"quota"}})", "unknown", 0, 0, 0, 0, false,
       false, 502},
      {"null error with choices", false, 200,
       R"({"error":null,"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})",
       "unknown", 1, 1, 0, 0, true, false, 200},
      {"code only", false, 200, R"({"code":"x","msg":"no"})", "unknown", 0, 0, 0, 0, false, false,
       502},
      {"code with choices", false, 200, R"({"code":0,"choices":[]})", "unknown", 0, 0, 0, 0, false,
       true, 200},
      // An "error" that is null falls through to the "code" rule.
      {"null error and code", false, 200, R"({"error":null,"code":1})", "unknown", 0, 0, 0, 0,
       false, false, 502},
      {"null error, code and usage", false, 200,
       R"({"error":null,"code":0,"usage":{"prompt_tokens":2,"completion_tokens":3}})", "unknown", 2,
       3, 0, 0, true, false, 200},
      {"null error, code and content", false, 200, R"({"error":null,"code":0,"content":[]})",
       "unknown", 0, 0, 0, 0, false, true, 200},
      {"null error alone", false, 200, R"({"error":null})", "unknown", 0, 0, 0, 0, false, true,
       200},
      {"error text beside usage", false, 200,
       R"({"error":"","usage":{"prompt_tokens":2,"completion_tokens":3}})", "unknown", 2, 3, 0, 0,
       false, false, 502},
      {"code with content", false, 200, R"({"code":"ok","content":"hi"})", "unknown", 0, 0, 0, 0,
       false, true, 200},
      {"empty object", false, 200, "{}", "unknown", 0, 0, 0, 0, false, true, 200},
      {"code in a 4xx answer", false, 400, R"({"code":1})", "unknown", 0, 0, 0, 0, false, false,
       400},
      {"upstream 429", false, 429, R"({"error":{"type":"rate"}})", "unknown", 0, 0, 0, 0, false,
       false, 429},
      {"not json", false, 200, "<html>", "unknown", 0, 0, 0, 0, false, true, 200},
  };
  for (const Case& c : cases) {
    record_proxied_usage(info_for(c.stream, c.status), c.body);
  }
  const auto calls = recorded();
  // Must stop the test on a mismatch, since the loop below indexes the cases by record.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    const Case& c = cases[i];
    const LlmCall& r = calls[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.input_tokens, c.in);
    EXPECT_EQ(r.output_tokens, c.out);
    // Cache counts stay out of the total: 10 in and 5 out give 15, whatever the 300 read and 40
    // written.
    EXPECT_EQ(r.total_tokens, c.in + c.out);
    EXPECT_EQ(r.cache_read_tokens, c.cache_read);
    EXPECT_EQ(r.cache_write_tokens, c.cache_write);
    EXPECT_EQ(r.observed, c.observed);
    EXPECT_EQ(r.estimated, c.estimated);
    EXPECT_EQ(r.status, c.recorded_status);
    EXPECT_EQ(r.stream, c.stream);
    EXPECT_EQ(r.agent, "Claude Code");
    EXPECT_EQ(r.project, "P");
    EXPECT_EQ(r.provider, "api.example");
  }
}

// A field is taken only if its JSON type fits, and then as it is: the empty project and the -5 are
// kept. A number as project, a null model and 2.5 tokens fall back to the defaults, and a report
// that is not an object still adds a record made of defaults.
TEST(RecordReportedUsage, TakesWhatHasTheRightKindAndDefaultsTheRest) {
  palimar::testing::TempHome home;
  home.data_dir();
  record_reported_usage(
      parse(R"({"project":"","agent":"Bot","input_tokens":-5,"stream":true,"provider":"p"})"));
  record_reported_usage(parse(R"({"project":7,"model":null,"output_tokens":2.5})"));
  record_reported_usage(parse(R"("just text")"));
  const auto calls = recorded();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].project, "");
  EXPECT_EQ(calls[0].agent, "Bot");
  EXPECT_EQ(calls[0].input_tokens, -5);
  EXPECT_EQ(calls[0].total_tokens, -5);
  EXPECT_TRUE(calls[0].stream);
  EXPECT_EQ(calls[0].provider, "p");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(calls[i].project, "未归属");
    EXPECT_EQ(calls[i].agent, "Agent");
    EXPECT_EQ(calls[i].model, "unknown");
    EXPECT_EQ(calls[i].provider, "report");
    EXPECT_EQ(calls[i].output_tokens, 0);
    EXPECT_EQ(calls[i].status, 200);
    EXPECT_TRUE(calls[i].observed);
  }
}

// Counts come from the upstream or the agent: a total beyond 64 bits is held at the limit
// instead of wrapping (which for signed counts is undefined).
TEST(RecordUsage, TotalsAtTheLimitsAreHeldThere) {
  palimar::testing::TempHome home;
  home.data_dir();
  record_proxied_usage(
      info_for(false, 200),
      R"({"usage":{"prompt_tokens":9223372036854775807,"completion_tokens":9223372036854775807}})");
  record_proxied_usage(info_for(true, 200),
                       "data: {\"usage\":{\"input_tokens\":9223372036854775807,"
                       "\"output_tokens\":1}}\n\n");
  // Negative counts are accepted from reports, so the lower limit can be crossed as well.
  record_reported_usage(
      parse(R"({"input_tokens":-9223372036854775808,"output_tokens":-9223372036854775808})"));
  const auto calls = recorded();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].total_tokens, INT64_MAX);
  EXPECT_EQ(calls[1].total_tokens, INT64_MAX);
  EXPECT_EQ(calls[2].total_tokens, INT64_MIN);
}

// 25 pieces of 1048576 bytes are offered and 20 are kept: 20 * 1048576 = 20971520. The vector
// holds one entry per completion, so comparing it checks the size and also that neither the second
// finish() nor the destructor completes again.
TEST(CapturingReader, KeepsTheFirst20MiBAndCompletesOnce) {
  std::vector<size_t> completed;
  {
    CapturingReader reader([&](std::string captured) { completed.push_back(captured.size()); });
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 25; ++i) reader.read_step(piece);
    EXPECT_EQ(reader.captured_size(), kCaptureLimit);
    reader.finish();
    reader.finish();
  }
  EXPECT_EQ(completed, std::vector<size_t>{20971520});
  bool called = false;
  {
    // Destroyed without finish(): the callback must not run for a capture that never ended.
    CapturingReader abandoned([&](std::string) { called = true; });
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace palimar::gateway
