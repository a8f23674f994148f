#include "platform/ide_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

using namespace std::chrono_literals;
using palimar::testing::read_text;
using palimar::testing::TempDir;
using palimar::testing::write_text;

struct ParseCase {
  std::string output;
  int exit_code;
  IdeInputOutcome outcome;
  std::string result;
  std::string failure;
};

TEST(IdeInputOutput, MapsResultLinesToOutcomes) {
  const std::vector<ParseCase> cases = {
      {"STAGE=WINDOW\nSTAGE=LOCATED\nSTAGE=WRITTEN\nSTAGE=SENT\nRESULT=UIA_CONFIRMED\n", 0,
       IdeInputOutcome::kConfirmed, "UIA_CONFIRMED", ""},
      {"STAGE=SENT\r\nRESULT=UIA_SENT\r\n", 0, IdeInputOutcome::kSent, "UIA_SENT", ""},
      {"RESULT=UIA_FILLED", 0, IdeInputOutcome::kFilled, "UIA_FILLED", ""},
      {"STAGE=WINDOW\nRESULT=NO_EDIT\n", 3, IdeInputOutcome::kNoEdit, "NO_EDIT", ""},
      {"RESULT=NO_WINDOW\n", 1, IdeInputOutcome::kNoWindow, "NO_WINDOW", ""},
      // The order of precedence decides between several result lines.
      {"RESULT=NO_WINDOW\nRESULT=UIA_SENT\n", 0, IdeInputOutcome::kSent, "NO_WINDOW", ""},
      {"RESULT=NO_EDIT\nRESULT=NO_WINDOW\n", 1, IdeInputOutcome::kNoEdit, "NO_EDIT", ""},
      // Failures carry the first result line as their text.
      {"STAGE=WINDOW\nSTAGE=LOCATED\nRESULT=PASTE_EMPTY\n", 5, IdeInputOutcome::kFailed,
       "PASTE_EMPTY", "RESULT=PASTE_EMPTY"},
      {"STAGE=LOCATED\nRESULT=FOCUS_LOST\nRESULT=SEND_FAIL\n", 7, IdeInputOutcome::kFailed,
       "FOCUS_LOST", "RESULT=FOCUS_LOST"},
      {"RESULT=NO_TEXT\n", 2, IdeInputOutcome::kFailed, "NO_TEXT", "RESULT=NO_TEXT"},
      // A value is matched whole: a longer word is another result.
      {"RESULT=UIA_CONFIRMED_LATER\n", 0, IdeInputOutcome::kFailed, "UIA_CONFIRMED_LATER",
       "RESULT=UIA_CONFIRMED_LATER"},
      // Only lines that begin with the key count.
      {"note: RESULT=UIA_CONFIRMED\n", 0, IdeInputOutcome::kFailed, "",
       std::string(kIdeInputNoResult)},
      {"", -1, IdeInputOutcome::kFailed, "", std::string(kIdeInputNoResult)},
      {"STAGE=WINDOW\n", -1, IdeInputOutcome::kFailed, "", std::string(kIdeInputNoResult)},
      {"RESULT=\xff\xfe\n", 9, IdeInputOutcome::kFailed, "\uFFFD\uFFFD", "RESULT=\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const IdeInputResult r = parse_ide_input_output(c.output, c.exit_code);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.runs, 1);
  }
  EXPECT_EQ(parse_ide_input_output("STAGE=WINDOW\nSTAGE=LOCATED  \nRESULT=NO_EDIT", 3).stages,
            (std::vector<std::string>{"WINDOW", "LOCATED"}));
}

// A helper on disk that records each call's arguments, one line per run, and answers
// NO_WINDOW until its `answer_from`-th run, then `answer`.
struct FakeHelper {
  TempDir dir;
  std::filesystem::path program = dir.path() / "fake-ide-input";
  std::filesystem::path calls = dir.path() / "calls";

  FakeHelper(int answer_from, const std::string& answer, int exit_code = 0) {
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "printf '%s|' \"$@\" >> '" << calls.string() << "'\n"
      << "echo >> '" << calls.string() << "'\n"
      << "n=$(wc -l < '" << calls.string() << "')\n"
      << "echo STAGE=WINDOW\n"
      << "if [ \"$n\" -lt " << answer_from << " ]; then echo RESULT=NO_WINDOW; exit 1; fi\n"
      << "echo RESULT=" << answer << "\nexit " << exit_code << "\n";
    write_text(program, s.str());
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(calls)) return lines;
    std::istringstream in(read_text(calls));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  IdeInputRequest request() const {
    IdeInputRequest r;
    r.process_name = "Cursor";
    r.text_file = dir.path() / "task.txt";
    r.helper = program;
    r.element_timeout = 2500ms;
    return r;
  }
};

TEST(IdeInputRetries, AMissingWindowIsRetriedUpToTheAttemptCount) {
  FakeHelper fake(1000, "UIA_CONFIRMED");
  const auto started = std::chrono::steady_clock::now();
  const IdeInputResult r = run_ide_input_with_retries(fake.request(), {6, 5ms});
  EXPECT_EQ(r.outcome, IdeInputOutcome::kNoWindow);
  EXPECT_EQ(r.runs, 6);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(fake.runs().size(), 6u);
  // Five pauses between six runs, none after the last.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 25ms);

  FakeHelper once(1000, "UIA_CONFIRMED");
  EXPECT_EQ(run_ide_input_with_retries(once.request(), {1, 5ms}).runs, 1);
  EXPECT_EQ(once.runs().size(), 1u);
}

TEST(IdeInputRetries, StopsAtTheFirstAnswerThatIsNotAMissingWindow) {
  const std::vector<std::pair<std::string, IdeInputOutcome>> answers = {
      {"UIA_CONFIRMED", IdeInputOutcome::kConfirmed},
      {"NO_EDIT", IdeInputOutcome::kNoEdit},
      {"PASTE_FAIL", IdeInputOutcome::kFailed},
  };
  for (const auto& [answer, outcome] : answers) {
    SCOPED_TRACE(answer);
    FakeHelper fake(3, answer);
    const IdeInputResult r = run_ide_input_with_retries(fake.request(), {6, 1ms});
    EXPECT_EQ(r.outcome, outcome);
    EXPECT_EQ(r.runs, 3);
    EXPECT_EQ(fake.runs().size(), 3u);
  }
}

TEST(IdeInputRun, PassesTheRequestAsSeparateArguments) {
  FakeHelper fake(1, "UIA_SENT");
  IdeInputRequest req = fake.request();
  req.process_name = "Trae CN";
  req.pids = {4242, 77};
  req.title_hint = "my 'project' $(x)";
  const IdeInputResult r = run_ide_input(req);
  EXPECT_EQ(r.outcome, IdeInputOutcome::kSent);
  EXPECT_EQ(r.stages, std::vector<std::string>{"WINDOW"});
  ASSERT_EQ(fake.runs().size(), 1u);
  EXPECT_EQ(fake.runs()[0], "--text-file|" + req.text_file.string() +
                                "|--proc-name|Trae CN|--pid|4242|--pid|77|--title-hint|my "
                                "'project' $(x)|--timeout-ms|2500|");

  // A blank hint is left out rather than passed empty.
  FakeHelper blank(1, "UIA_SENT");
  IdeInputRequest plain = blank.request();
  plain.title_hint = " \t";
  (void)run_ide_input(plain);
  ASSERT_EQ(blank.runs().size(), 1u);
  EXPECT_EQ(blank.runs()[0],
            "--text-file|" + plain.text_file.string() + "|--proc-name|Cursor|--timeout-ms|2500|");
}

TEST(IdeInputRun, HandOversFromSeveralThreadsNeverOverlap) {
  // Each run notes its start and end in one shared file; overlapping runs would interleave.
  TempDir dir;
  const auto log = dir.path() / "log";
  const auto program = dir.path() / "slow-helper";
  write_text(program, "#!/bin/sh\necho start >> '" + log.string() + "'\nsleep 0.05\necho end >> '" +
                          log.string() + "'\necho RESULT=UIA_CONFIRMED\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  IdeInputRequest req;
  req.process_name = "Cursor";
  req.text_file = dir.path() / "task.txt";
  req.helper = program;
  std::vector<std::thread> threads;
  std::atomic<int> confirmed{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (run_ide_input(req).outcome == IdeInputOutcome::kConfirmed) ++confirmed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(confirmed, 4);
  EXPECT_EQ(read_text(log), "start\nend\nstart\nend\nstart\nend\nstart\nend\n");
}

TEST(IdeInputRun, AHelperThatCannotStartIsAFailureWithItsText) {
  TempDir dir;
  IdeInputRequest req;
  req.process_name = "Cursor";
  req.text_file = dir.path() / "task.txt";
  req.helper = dir.path() / "missing-helper";
  const IdeInputResult r = run_ide_input_with_retries(req, {6, 1ms});
  EXPECT_EQ(r.outcome, IdeInputOutcome::kFailed);
  EXPECT_EQ(r.runs, 1);
  EXPECT_TRUE(r.failure.rfind(std::string(kIdeInputStartFailed) + "：", 0) == 0) << r.failure;
}

TEST(IdeInputApps, KnowsExactlyTheAppsWithAChatHandOver) {
  EXPECT_EQ(ide_process_name("cursor"), "Cursor");
  EXPECT_EQ(ide_process_name("trae-cn"), "Trae CN");
  EXPECT_EQ(ide_process_name("codebuddy"), "CodeBuddy CN");
  for (const char* id : {"claude", "Cursor", "", "cursor ", "vscode"}) {
    EXPECT_FALSE(ide_process_name(id)) << id;
  }
}

TEST(IdeInputApps, OpenedAppsGetTheAccessibilityBridgeKeepingTheUsersModules) {
  using Set = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {std::nullopt, "gail:atk-bridge"},
      {"", "gail:atk-bridge"},
      {"canberra-gtk-module", "canberra-gtk-module:gail:atk-bridge"},
      {"atk-bridge::canberra-gtk-module", "atk-bridge:canberra-gtk-module:gail"},
      {"gail:atk-bridge", "gail:atk-bridge"},
  };
  for (const auto& [given, modules] : cases) {
    const IdeAccessibilityEnv env = ide_accessibility_env(given);
    EXPECT_EQ(env.set, (Set{{"ACCESSIBILITY_ENABLED", "1"}, {"GTK_MODULES", modules}}));
    EXPECT_EQ(env.unset, std::vector<std::string>{"NO_AT_BRIDGE"});
  }
}

}  // namespace
}  // namespace palimar::platform
