#include "app/logs.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/clock.h"
#include "common/named_thread.h"
#include "common/time.h"
#include "platform/process.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::read_text;
using palimar::testing::ScopedClock;
using palimar::testing::TempHome;
using palimar::testing::write_text;

std::string numbered_lines(int n, const char* sep = "\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) s += sep;
    s += "line" + std::to_string(i);
  }
  return s;
}

TEST(FrontendErrorLog, KeepsFirstFortyStackLinesAndEmptyLineWithoutStack) {
  TempHome home;
  log_frontend_error("boom", numbered_lines(41, "\r\n"));
  log_frontend_error("no stack", std::nullopt);
  const std::string log = read_text(home.path() / ".ostrand/logs/frontend-errors.log");
  EXPECT_NE(log.find("] frontend error: boom\nline1\nline2\n"), std::string::npos);
  EXPECT_NE(log.find("line40\nversion: " PALIMAR_VERSION "\n\n"), std::string::npos);
  EXPECT_EQ(log.find("line41"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_NE(log.find("] frontend error: no stack\n\nversion: " PALIMAR_VERSION "\n\n"),
            std::string::npos);
}

TEST(FrontendErrorLog, BoundsOneRecord) {
  TempHome home;
  log_frontend_error(std::string(100000, 'm'), std::string(200000, 's'));
  const std::string log = read_text(home.path() / ".ostrand/logs/frontend-errors.log");
  EXPECT_LT(log.size(), 80000u);
}

TEST(LogTail, LastHundredTwentyLinesOrNone) {
  TempHome home;
  const auto logs = home.data_dir() / "logs";
  write_text(logs / "crash.log", numbered_lines(200) + "\n");
  const std::string tail = read_log_tail(logs, "crash.log");
  EXPECT_EQ(tail.substr(0, 7), "line81\n");
  EXPECT_EQ(tail.substr(tail.size() - 7), "line200");
  write_text(logs / "bad.log", "ok\n\xff\xfe\n");
  EXPECT_EQ(read_log_tail(logs, "bad.log"), "（无）");
  EXPECT_EQ(read_log_tail(logs, "missing.log"), "（无）");
}

TEST(Redaction, HomeFolderAndTokenShapes) {
  TempHome home;
  const std::string h = home.path().string();
  std::string backslashed = h;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(redact_diagnostics(h + "/a and " + backslashed + "\\b"), "~/a and ~\\b");

  struct Case {
    std::string in;
    std::string out;
  };
  const std::string a36(36, 'a');
  const Case cases[] = {
      {"ghp_" + std::string(19, 'a'), "ghp_" + std::string(19, 'a')},
      {"x ghp_" + a36 + " y", "x [已脱敏] y"},
      {"gho_" + a36, "[已脱敏]"},
      {"github_pat_" + std::string(22, '_'), "[已脱敏]"},
      {"sk-ant-api03-" + std::string(20, 'Z'), "[已脱敏]"},
      {"sk-" + std::string(20, '9'), "[已脱敏]"},
      {"sk-" + std::string(19, '9'), "sk-" + std::string(19, '9')},
      {"AKIA" + std::string(16, 'B') + "C", "[已脱敏]C"},
      {"AKIA" + std::string(15, 'B'), "AKIA" + std::string(15, 'B')},
      {"xoxb-1234567890", "[已脱敏]"},
      {"sk_live_0123456789", "[已脱敏]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_diagnostics(c.in), c.out) << c.in;
}

TEST(CrashRecord, FormatAndReportedFailures) {
  TempHome home;
  const std::string record = format_crash_record("bad state", "a.cpp:1:2", "worker", "  0: frame");
  EXPECT_NE(record.find("] panic bad state @ a.cpp:1:2\nthread: worker\nversion: " PALIMAR_VERSION
                        "\nos: "
                        "linux\n  0: frame\n"),
            std::string::npos);

  std::thread([] {
    set_thread_name("sync-job");
    report_internal_failure("lost the ledger lock");
  }).join();
  report_internal_failure("");
  const std::string log = read_text(home.path() / ".ostrand/logs/crash.log");
  EXPECT_NE(log.find("panic lost the ledger lock @ "), std::string::npos);
  EXPECT_NE(log.find("logs_test.cpp:"), std::string::npos);
  EXPECT_NE(log.find("thread: sync-job\n"), std::string::npos);
  EXPECT_NE(log.find("panic 未知 panic 载荷 @ "), std::string::npos);
  EXPECT_NE(log.find("thread: main\n"), std::string::npos);
}

TEST(CrashHookDeathTest, UncaughtExceptionIsRecordedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempHome home;
  EXPECT_DEATH(
      {
        install_crash_hook();
        std::thread([] { throw std::runtime_error("worker exploded"); }).join();
      },
      "");
  const std::string log = read_text(home.path() / ".ostrand/logs/crash.log");
  EXPECT_NE(log.find("panic worker exploded @ "), std::string::npos);
  EXPECT_NE(log.find("thread: unnamed\n"), std::string::npos);
  // The abort that ends the process is the same failure, not a second record.
  EXPECT_EQ(log.find("fatal signal"), std::string::npos) << log;
}

// A thread started by the launcher records what escapes its work, and the program goes on.
TEST(CrashHookDeathTest, AFailureEscapingANamedThreadIsRecordedAndTheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempHome home;
  EXPECT_EXIT(
      {
        install_crash_hook();
        common::spawn_named_thread("run-watcher", [] {
          throw std::runtime_error("watcher broke");
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = read_text(home.path() / ".ostrand/logs/crash.log");
  EXPECT_NE(log.find("panic watcher broke @ thread run-watcher\n"), std::string::npos) << log;
  EXPECT_NE(log.find("thread: run-watcher\n"), std::string::npos) << log;
}

// The faults of the crash-hook tests, each in a process of its own started from this
// test program: a fresh process has a fresh heap, so the corruption below hits the
// allocator's checks where it means to.
TEST(CrashHookChild, FaultsAsAsked) {
  const char* fault = std::getenv("PALIMAR_CRASH_CHILD");
  if (!fault) GTEST_SKIP() << "runs only as the child of the crash-hook tests";
  install_crash_hook();
  if (std::string_view(fault) == "wild-write") {
    set_thread_name("faulty");
    volatile int* volatile target = nullptr;
    *target = 1;
  } else if (std::string_view(fault) == "inside-malloc") {
    // A worker thread gets an arena of its own, and with more than one thread every
    // allocation takes the arena's lock. A top chunk whose size field is overwritten makes
    // the next large allocation abort from inside malloc, with that lock held: a handler
    // that allocates on this thread would wait for it for ever.
    std::thread([] {
      char* block = static_cast<char*>(std::malloc(0x100));
      *reinterpret_cast<volatile size_t*>(block + malloc_usable_size(block)) = ~size_t{0xF};
      void* volatile big = std::malloc(0x2000);
      (void)big;
    }).join();
  }
  std::_Exit(90);  // the fault did not happen
}

platform::ProcessResult run_crash_child(const std::string& fault) {
  platform::ProcessOptions o;
  o.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=CrashHookChild.FaultsAsAsked"};
  o.env = {{"PALIMAR_CRASH_CHILD", fault}};
  // A handler that blocks would keep the child for ever; the time-out ends it.
  o.timeout = std::chrono::seconds(20);
  o.kill_grace = std::chrono::milliseconds(200);
  auto r = platform::run_process(o);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : platform::ProcessResult{};
}

#if defined(__SANITIZE_ADDRESS__)
#define PALIMAR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALIMAR_TEST_ASAN 1
#endif
#endif

TEST(CrashHook, FatalSignalsWriteTheirRecordAndEndTheProcess) {
#if defined(PALIMAR_TEST_ASAN)
  GTEST_SKIP() << "the sanitizer owns the fatal signals and the heap in this build";
#endif
  struct Case {
    const char* fault;
    int signal;
    const char* record;
  };
  const Case cases[] = {
      {"wild-write", SIGSEGV,
       "] panic fatal signal 11 (Segmentation fault) @ <signal>:0:0\nthread: faulty\n"
       "version: 0.13.6\nos: linux\n  0: "},
      {"inside-malloc", SIGABRT,
       "] panic fatal signal 6 (Aborted) @ <signal>:0:0\nthread: unnamed\n"
       "version: 0.13.6\nos: linux\n  0: "},
  };
  for (const Case& c : cases) {
    TempHome home;
    const auto before = std::chrono::system_clock::now();
    const platform::ProcessResult r = run_crash_child(c.fault);
    EXPECT_FALSE(r.timed_out) << c.fault << " hung in its crash handler";
    EXPECT_EQ(r.term_signal, c.signal) << c.fault << " exit " << r.exit_code << "\n" << r.err;

    const std::string log = read_text(home.path() / ".ostrand/logs/crash.log");
    ASSERT_NE(log.find(c.record), std::string::npos) << c.fault << "\n" << log;
    // The record ends with its trace and one empty line, like every other record.
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n") << c.fault;
    // Its time is the local time of the fault, with the zone's offset.
    ASSERT_EQ(log.rfind('[', 0), 0u) << log;
    const std::string stamp = log.substr(1, log.find(']') - 1);
    EXPECT_EQ(stamp.substr(23), common::format_rfc3339_local(before).substr(23)) << stamp;
    auto at = common::parse_rfc3339(stamp);
    ASSERT_TRUE(at) << stamp;
    EXPECT_LE(before - std::chrono::seconds(1), *at) << stamp;
    EXPECT_LE(*at, std::chrono::system_clock::now()) << stamp;
  }
}

TEST(Diagnostics, BundleLinesAndSameSecondReplacement) {
  TempHome home;
  ScopedClock clk;
  write_text(home.data_dir() / "logs/crash.log", "crash at " + home.path().string() + "/x\n");
  DiagnosticsCounts counts;
  counts.projects = 2;
  counts.ledger_entries = 7;
  counts.todos_open = 1;
  counts.todos_failed = 3;
  counts.installed_agents = 4;
  auto first = export_diagnostics(counts);
  ASSERT_TRUE(first) << first.error();
  counts.projects = 5;
  auto second = export_diagnostics(counts);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  const std::string text = read_text(*second);
  EXPECT_EQ(text.rfind("# Palimar 诊断包\n\n导出时间：", 0), 0u);
  EXPECT_NE(text.find("账本路径：~/.ostrand/ledger.jsonl\n\n> 本文件"), std::string::npos);
  EXPECT_NE(text.find("- 项目：5\n- 账本记录：7\n- 待办：未开始 1 / 进行中 0 / 已完成 0 / 失败 "
                      "3\n- 已安装 Agent：4\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("- 手机伴侣：true（端口 8789，局域网 true）\n- 本地网关：true（端口 8787）\n"),
      std::string::npos);
  EXPECT_NE(text.find("## 最近崩溃（crash.log 末尾）\n\n```\ncrash at ~/x\n```\n"),
            std::string::npos);
  EXPECT_NE(text.find("## 最近前端错误（frontend-errors.log 末尾）\n\n```\n（无）\n```\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("## SSH 中继（ssh-relay.log 末尾）\n\n```\n（无）\n```\n"));
}

}  // namespace
}  // namespace palimar::app
