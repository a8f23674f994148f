#include "app/logs.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::read_text;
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
  EXPECT_NE(log.find("line40\nversion: 0.13.6\n\n"), std::string::npos);
  EXPECT_EQ(log.find("line41"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_NE(log.find("] frontend error: no stack\n\nversion: 0.13.6\n\n"), std::string::npos);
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
      {"ghp_" + std::string(35, 'a'), "ghp_" + std::string(35, 'a')},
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
  EXPECT_NE(record.find("] panic bad state @ a.cpp:1:2\nthread: worker\nversion: 0.13.6\nos: "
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

TEST(Diagnostics, BundleLinesAndSameSecondReplacement) {
  TempHome home;
  auto clk = std::make_shared<common::ManualClock>();
  common::set_clock(clk);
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
  common::set_clock(nullptr);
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
  EXPECT_TRUE(text.ends_with("## 最近前端错误（frontend-errors.log 末尾）\n\n```\n（无）\n```\n"));
}

}  // namespace
}  // namespace palimar::app
