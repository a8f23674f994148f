#include "gateway/llm_call_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <set>

#include <fstream>
#include <thread>

#include "common/json.h"
#include "gateway/llm_call.h"
#include "support/temp_home.h"

namespace palimar::gateway {
namespace {

using palimar::testing::read_text;
using palimar::testing::write_text;

TEST(LlmCallLine, IsCompactInFieldOrderWithASequencedCallId) {
  palimar::testing::TempHome home;
  home.data_dir();
  LlmCall call = new_llm_call();
  EXPECT_EQ(call.schema_version, 1u);
  // "<14 digits of time><3 digits of millis>-<at least 6 digits>"
  ASSERT_EQ(call.call_id.size(), 17u + 1 + 6) << call.call_id;
  EXPECT_EQ(call.call_id[17], '-');
  const uint64_t seq = std::stoull(call.call_id.substr(18));
  EXPECT_EQ(new_llm_call().call_id.substr(18),
            std::string(6 - std::to_string(seq + 1).size(), '0') + std::to_string(seq + 1));
  call.call_id = "x";
  call.timestamp = "2025-03-01T09:30:00.123+08:00";
  call.project = "未归属";
  call.input_tokens = -5;
  append_llm_call(call);
  EXPECT_EQ(
      read_text(llm_calls_path()),
      "{\"schemaVersion\":1,\"callId\":\"x\",\"timestamp\":\"2025-03-01T09:30:00.123+08:00\","
      "\"project\":\"未归属\","
      "\"projectId\":\"\",\"runId\":\"\",\"agent\":\"\",\"provider\":\"\",\"model\":\"\","
      "\"stream\":false,"
      "\"inputTokens\":-5,\"outputTokens\":0,\"totalTokens\":0,\"observed\":false,\"estimated\":"
      "false,"
      "\"providerRequestId\":\"\",\"status\":0,\"latencyMs\":0,\"todoId\":\"\",\"source\":\"\","
      "\"cacheReadTokens\":0,\"cacheWriteTokens\":0}\n");
}

TEST(LlmCallLine, ReadsOnlyValuesOfTheAcceptedKind) {
  struct Case {
    const char* line;
    bool readable;
  } cases[] = {
      {"{}", true},
      {R"(  {"inputTokens":-5}  )", true},
      {R"({"agent":"a","extra":[1,2]})", true},
      {R"({"project":null})", false},
      {R"({"inputTokens":1.5})", false},
      {R"({"status":70000})", false},
      {R"({"latencyMs":-1})", false},
      {R"({"agent":"a","agent":"b"})", false},
      {R"({"stream":1})", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"callId":"cut)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(llm_call_from_line(c.line).ok(), c.readable) << c.line;
  EXPECT_EQ(llm_call_from_line(R"({"inputTokens":-5})")->input_tokens, -5);
}

TEST(ReadLlmCallsFile, SkipsDamagedLinesAndKeepsOrder) {
  palimar::testing::TempHome home;
  home.data_dir();
  EXPECT_TRUE(read_llm_calls_file().empty());
  write_text(llm_calls_path(),
             "{\"callId\":\"1\"}\r\n\n   "
             "\n{\"callId\":\"cut\n{\"project\":null}\n{\"callId\":\"2\"}\n{\"callId\":\"3\"}");
  const auto calls = read_llm_calls_file();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].call_id, "1");
  EXPECT_EQ(calls[1].call_id, "2");
  EXPECT_EQ(calls[2].call_id, "3");
  // A line that is not UTF-8 is skipped alone; it used to void the whole log and with it
  // every usage figure and the gateway's counters.
  write_text(llm_calls_path(), "{\"callId\":\"1\"}\n{\"callId\":\"\xff\"}\n{\"callId\":\"4\"}\n");
  const auto kept = read_llm_calls_file();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].call_id, "1");
  EXPECT_EQ(kept[1].call_id, "4");
}

// Lines of exactly `size` bytes with their line feed.
std::string padded_line(const std::string& id, size_t size, const std::string& project = "p") {
  std::string head = "{\"callId\":\"" + id + "\",\"project\":\"" + project + "\",\"source\":\"";
  std::string tail = "\"}\n";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ReadLlmCallsFile, ReadsOnlyTheLast16MiB) {
  palimar::testing::TempHome home;
  home.data_dir();
  const size_t line = 1024 * 1024;
  std::string text;
  for (int i = 0; i < 16; ++i) text += padded_line(std::to_string(i), line);
  write_text(llm_calls_path(), text);
  EXPECT_EQ(read_llm_calls_file().size(), 16u) << "exactly 16 MiB is read whole";

  write_text(llm_calls_path(), "x" + text);
  EXPECT_EQ(read_llm_calls_file().size(), 16u) << "a line that begins exactly at the cut is read";

  write_text(llm_calls_path(), padded_line("0", line + 1) + text.substr(line));
  auto calls = read_llm_calls_file();
  ASSERT_EQ(calls.size(), 15u) << "one byte more loses the cut first line";
  EXPECT_EQ(calls.front().call_id, "1");

  // The cut falls inside a three-byte character of "未归属": the first line is one
  // MiB plus the cut position long, so the tail starts right after the character's lead byte.
  const size_t cut_at = padded_line("a", line, "未归属").find("未归属") + 1;
  text = padded_line("a", line + cut_at, "未归属");
  for (int i = 0; i < 15; ++i) text += padded_line("r" + std::to_string(i), line);
  ASSERT_EQ(text.size(), kLlmCallTailBytes + cut_at);
  write_text(llm_calls_path(), text);
  calls = read_llm_calls_file();
  ASSERT_EQ(calls.size(), 15u);
  EXPECT_EQ(calls.front().call_id, "r0");
}

TEST(LoadLlmCalls, ServesTheCachedListUntilTheFileChanges) {
  palimar::testing::TempHome home;
  home.data_dir();
  EXPECT_TRUE(load_llm_calls()->empty());
  write_text(llm_calls_path(), "{\"callId\":\"1\"}\n");
  const LlmCallList first = load_llm_calls();
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(load_llm_calls(), first) << "callers share the one cached list";
  // Same size and time: the cache answers, even though the bytes differ.
  struct stat st {};
  ASSERT_EQ(::stat(llm_calls_path().c_str(), &st), 0);
  write_text(llm_calls_path(), "{\"callId\":\"2\"}\n");
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, llm_calls_path().c_str(), times, 0), 0);
  EXPECT_EQ(load_llm_calls()->at(0).call_id, "1");
  forget_llm_calls();
  EXPECT_EQ(load_llm_calls()->at(0).call_id, "2") << "emptied, the cache reads the file again";
  append_llm_call(new_llm_call());
  EXPECT_EQ(load_llm_calls()->size(), 2u);
}

TEST(AppendLlmCall, ConcurrentAppendsNeverInterleave) {
  palimar::testing::TempHome home;
  home.data_dir();
  constexpr int kThreads = 16;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        LlmCall call = new_llm_call();
        call.project = std::string(static_cast<size_t>(100 + t * 37), static_cast<char>('a' + t));
        append_llm_call(call);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::ifstream in(llm_calls_path());
  std::string line;
  std::set<std::string> ids;
  size_t lines = 0;
  while (std::getline(in, line)) {
    auto call = llm_call_from_line(line);
    ASSERT_TRUE(call.ok()) << line.substr(0, 80);
    ids.insert(call->call_id);
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(ids.size(), lines);
}

// A file size limit makes the kernel take only part of a write, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST(AppendLlmCall, AShortWriteLeavesOnlyWholeLinesAndIsReported) {
  palimar::testing::TempHome home;
  home.data_dir();
  auto call = [](const char* id) {
    LlmCall c = new_llm_call();
    c.call_id = id;
    return c;
  };
  ASSERT_TRUE(append_llm_calls(llm_calls_path(), {call("kept")}).ok());
  const std::string before = read_text(llm_calls_path());
  const size_t line = before.size();
  struct Case {
    const char* name;
    size_t room;  // bytes the file may still grow
    size_t whole_lines_in;
  } cases[] = {
      {"room for half a line", line / 2, 0},
      {"room for one and a half lines", line + line / 2, 1},
      {"no room at all", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = read_text(llm_calls_path());
    Status appended;
    {
      FileSizeLimit limit(start.size() + c.room);
      appended = append_llm_calls(llm_calls_path(), {call("bb01"), call("bb02"), call("bb03")});
    }
    EXPECT_FALSE(appended.ok());
    const std::string after = read_text(llm_calls_path());
    EXPECT_EQ(after.size(), start.size() + c.whole_lines_in * line);
    EXPECT_TRUE(after.starts_with(start));
    EXPECT_TRUE(after.ends_with("\n"));
    for (size_t pos = 0; pos < after.size();) {
      const size_t lf = after.find('\n', pos);
      EXPECT_TRUE(llm_call_from_line(std::string_view(after).substr(pos, lf - pos)).ok());
      pos = lf + 1;
    }
    auto failure = llm_call_append_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(llm_calls_path().string()), std::string::npos) << *failure;
  }
  // With room again the whole batch goes in, and the failure is no longer reported.
  ASSERT_TRUE(append_llm_calls(llm_calls_path(), {call("cc01"), call("cc02")}).ok());
  EXPECT_FALSE(llm_call_append_failure().has_value());
  EXPECT_TRUE(read_text(llm_calls_path()).ends_with("\n"));
}

}  // namespace
}  // namespace palimar::gateway
