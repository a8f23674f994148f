#include "app/logs.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/named_thread.h"
#include "common/redact.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "common/time.h"
#include "platform/known_folders.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::app {
namespace {

std::thread::id g_main_thread = std::this_thread::get_id();

std::string current_thread_name() {
  if (const char* name = common::thread_name(); name[0] != '\0') return name;
  return std::this_thread::get_id() == g_main_thread ? "main" : "unnamed";
}

std::string capture_trace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  " + std::to_string(i) + ": " + (symbols ? symbols[i] : "?");
    if (i + 1 < n) out += "\n";
  }
  std::free(symbols);
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines, size_t from, size_t to,
                 std::string_view sep) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += lines[i];
  }
  return out;
}

// ---- crash hooks ----

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];
std::atomic<bool> g_hook_installed{false};
// Set once the terminate hook wrote its record, so the abort that follows is not
// recorded a second time by the signal hook.
std::atomic<bool> g_terminate_recorded{false};

void write_crash(std::string_view message, std::string_view location) {
  const std::string record =
      format_crash_record(message, location, current_thread_name(), capture_trace());
  append_log_line("crash.log", record);
}

void on_terminate() {
  std::string message = "未知 panic 载荷";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s;
    } catch (...) {
    }
  }
  write_crash(message, "<unknown>:0:0");
  g_terminate_recorded = true;
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// ---- the fatal-signal record ----
// A fatal signal may arrive while the faulting thread holds the allocator's lock or
// half-way through any library call, so the handler touches only what install_crash_hook
// prepared: an open descriptor, constant texts and the unwinder (loaded in advance). It
// formats into a stack buffer and calls nothing but clock_gettime, write and
// backtrace/backtrace_symbols_fd.

std::atomic<int> g_crash_fd{-1};
constexpr size_t kSignalTextBytes = 96;
char g_signal_texts[NSIG][kSignalTextBytes];
char g_record_tail[64];     // "version: …\nos: linux\n"
char g_offset_text[8];      // the local offset at install time, "Z" or "+08:00"
long g_offset_seconds = 0;  // the same, added to the wall clock

void write_all_raw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Texts and zero-padded decimal numbers into a fixed buffer; what does not fit is cut.
class RawRecord {
 public:
  void text(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void number(unsigned long value, int min_digits) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    while (n < min_digits && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    while (n > 0) put(digits[--n]);
  }
  void flush(int fd) {
    write_all_raw(fd, buffer_, size_);
    size_ = 0;
  }

 private:
  void put(char c) {
    if (size_ < sizeof buffer_) buffer_[size_++] = c;
  }
  char buffer_[512];
  size_t size_ = 0;
};

// "YYYY-MM-DDTHH:MM:SS.mmm" of the wall clock shifted by the install-time offset
// (days to civil date: the proleptic Gregorian calendar in 400-year eras).
void put_local_stamp(RawRecord& r) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const long long seconds = static_cast<long long>(ts.tv_sec) + g_offset_seconds;
  long long days = seconds / 86400;
  long long second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  r.number(static_cast<unsigned long>(year), 4);
  r.text("-");
  r.number(static_cast<unsigned long>(month), 2);
  r.text("-");
  r.number(static_cast<unsigned long>(day), 2);
  r.text("T");
  r.number(static_cast<unsigned long>(second_of_day / 3600), 2);
  r.text(":");
  r.number(static_cast<unsigned long>(second_of_day % 3600 / 60), 2);
  r.text(":");
  r.number(static_cast<unsigned long>(second_of_day % 60), 2);
  r.text(".");
  r.number(static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
}

void write_signal_record(int sig) {
  const int fd = g_crash_fd.load();
  if (fd < 0) return;
  RawRecord r;
  r.text("[");
  put_local_stamp(r);
  r.text(g_offset_text);
  r.text("] panic ");
  r.text(sig > 0 && sig < NSIG && g_signal_texts[sig][0] != '\0' ? g_signal_texts[sig]
                                                                 : "fatal signal");
  r.text(" @ <signal>:0:0\nthread: ");
  if (const char* name = common::thread_name(); name[0] != '\0') {
    r.text(name);
  } else {
    r.text(std::this_thread::get_id() == g_main_thread ? "main" : "unnamed");
  }
  r.text("\n");
  r.text(g_record_tail);
  r.flush(fd);
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  for (int i = 0; i < n; ++i) {
    r.text("  ");
    r.number(static_cast<unsigned long>(i), 1);
    r.text(": ");
    r.flush(fd);
    ::backtrace_symbols_fd(&frames[i], 1, fd);
  }
  r.text("\n");
  r.flush(fd);
}

void prepare_signal_record() {
  if (auto dir = ensure_logs_dir()) {
    const fs::path file = *dir / "crash.log";
    g_crash_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    const char* name = ::strsignal(sig);
    std::snprintf(g_signal_texts[sig], kSignalTextBytes, "fatal signal %d (%s)", sig,
                  name ? name : "?");
  }
  std::snprintf(g_record_tail, sizeof g_record_tail, "version: %.*s\nos: %.*s\n",
                static_cast<int>(kAppVersion.size()), kAppVersion.data(),
                static_cast<int>(kOsName.size()), kOsName.data());
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  g_offset_seconds = tm.tm_gmtoff;
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    std::snprintf(g_offset_text, sizeof g_offset_text, "Z");
  } else {
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(g_offset_text, sizeof g_offset_text, "%c%02d:%02d", sign,
                  static_cast<int>(offset / 3600 % 100), static_cast<int>(offset % 3600 / 60));
  }
  // The first unwind loads the unwinder library, which allocates; do it here, not in the
  // handler.
  void* frame[1];
  (void)::backtrace(frame, 1);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Guard against recursion if writing faults too.
  static std::atomic<bool> in_handler{false};
  if (!in_handler.exchange(true) && !(sig == SIGABRT && g_terminate_recorded.load())) {
    write_signal_record(sig);
  }
  errno = saved_errno;
  struct sigaction& prev = g_previous_actions[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN &&
             prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr std::string_view kRedactedMarker = "[已脱敏]";

// The home folder as text, empty when it is unknown or the file-system root (replacing
// every "/" by "~" would make the bundle unreadable).
std::string platform_home_text() {
  auto home = platform::find_profile_dir();
  if (!home) return {};
  std::string text = common::lossy_utf8(home->string());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return {};
  return text;
}

std::string now_stamp() { return common::format_rfc3339_local(common::clock().now()); }

}  // namespace

Result<fs::path> ensure_logs_dir() {
  const fs::path dir = store::logs_dir_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建日志目录失败：" + ec.message());
  return dir;
}

void append_log_line(std::string_view file_name, std::string_view text) {
  auto dir = ensure_logs_dir();
  if (!dir) return;
  // Records carry error texts and page stacks, which may quote a key.
  std::string line = common::redact_secrets(text, kRedactedMarker);
  line.push_back('\n');
  (void)common::append_file(*dir / std::string(file_name), line);
}

std::string format_crash_record(std::string_view message, std::string_view location,
                                std::string_view thread, std::string_view trace) {
  std::string r =
      "[" + now_stamp() + "] panic " + std::string(message) + " @ " + std::string(location) + "\n";
  r += "thread: " + std::string(thread) + "\n";
  r += "version: " + std::string(kAppVersion) + "\n";
  r += "os: " + std::string(kOsName) + "\n";
  r += std::string(trace) + "\n";
  return r;
}

void install_crash_hook() {
  if (g_hook_installed.exchange(true)) return;
  prepare_signal_record();
  g_previous_terminate = std::set_terminate(on_terminate);
  common::set_thread_failure_recorder([](std::string_view what, std::string_view thread) {
    write_crash(what.empty() ? std::string_view("未知 panic 载荷") : what,
                "thread " + std::string(thread));
  });
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &g_previous_actions[sig]);
  }
}

void report_internal_failure(std::string_view message, std::source_location where) {
  const std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                               ":" + std::to_string(where.column());
  write_crash(message.empty() ? std::string_view("未知 panic 载荷") : message, location);
}

void set_thread_name(std::string_view name) { common::set_thread_name(name); }

void log_frontend_error(std::string_view message, const std::optional<std::string>& stack) {
  std::string stack_text;
  if (stack) {
    auto lines = split_lines(*stack);
    stack_text = join(lines, 0, std::min<size_t>(lines.size(), 40), "\n");
  }
  // One record stays readable: a page that sends megabytes would otherwise bloat the log.
  constexpr size_t kMaxMessageBytes = 8 * 1024;
  constexpr size_t kMaxStackBytes = 64 * 1024;
  std::string msg(message);
  if (msg.size() > kMaxMessageBytes)
    msg = common::lossy_utf8(msg.substr(0, kMaxMessageBytes)) + "…";
  if (stack_text.size() > kMaxStackBytes)
    stack_text = common::lossy_utf8(stack_text.substr(0, kMaxStackBytes)) + "…";
  const std::string record = "[" + now_stamp() + "] frontend error: " + msg + "\n" + stack_text +
                             "\nversion: " + std::string(kAppVersion) + "\n";
  append_log_line("frontend-errors.log", record);
}

std::string redact_diagnostics(std::string_view text) {
  std::string out(text);
  if (auto home = platform_home_text(); !home.empty()) {
    out = common::replace_all(out, home, "~");
    out = common::replace_all(out, common::replace_all(home, "/", "\\"), "~");
  }
  return common::redact_secrets(out, kRedactedMarker);
}

std::string read_log_tail(const fs::path& logs_dir, std::string_view file_name) {
  auto data = common::read_file(logs_dir / std::string(file_name));
  if (!data || !common::is_valid_utf8(*data)) return "（无）";
  auto lines = split_lines(*data);
  // A final LF does not start another line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  const size_t from = lines.size() > 120 ? lines.size() - 120 : 0;
  return redact_diagnostics(join(lines, from, lines.size(), "\n"));
}

Result<std::string> export_diagnostics(const DiagnosticsCounts& c) {
  auto dir = ensure_logs_dir();
  PALIMAR_TRY(dir);
  const store::Config cfg = store::load_config();
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  const auto now = common::clock().now();
  std::string t;
  t += "# Palimar 诊断包\n\n";
  t += "导出时间：" + common::format_rfc3339_local(now) + "\n";
  t += "应用版本：" + std::string(kAppVersion) + "\n";
  t += "系统：" + std::string(kOsName) + " / " + std::string(kArchName) + "\n";
  t +=
      "账本路径：" + redact_diagnostics(common::lossy_utf8(store::ledger_path().string())) + "\n\n";
  t += "> 本文件已把用户主目录替换为 `~`，并替换常见 Token 模式；日志上下文仍可能\n";
  t += "> 包含项目名等信息，贴到公开 Issue 前请自行检查。\n\n";
  t += "## 数据规模\n\n";
  t += "- 项目：" + std::to_string(c.projects) + "\n";
  t += "- 账本记录：" + std::to_string(c.ledger_entries) + "\n";
  t += "- 待办：未开始 " + std::to_string(c.todos_open) + " / 进行中 " +
       std::to_string(c.todos_doing) + " / 已完成 " + std::to_string(c.todos_done) + " / 失败 " +
       std::to_string(c.todos_failed) + "\n";
  t += "- 已安装 Agent：" + std::to_string(c.installed_agents) + "\n\n";
  t += "## 配置开关（不含密钥）\n\n";
  t += "- 自动提交：" + b(cfg.auto_commit) + "\n";
  t += "- 工作区监听：" + b(cfg.watch_workspace) + "\n";
  t += "- 推送守卫：" + b(cfg.block_push) + "\n";
  t += "- 手机伴侣：" + b(cfg.companion_enabled) + "（端口 " + std::to_string(cfg.companion_port) +
       "，局域网 " + b(cfg.companion_lan) + "）\n";
  t += "- 本地网关：" + b(cfg.gateway_enabled) + "（端口 " + std::to_string(cfg.gateway_port) +
       "）\n";
  t += "- AI 助手：" + b(cfg.assistant_enabled) + "\n\n";
  t += "## 最近崩溃（crash.log 末尾）\n\n```\n" + read_log_tail(*dir, "crash.log") + "\n```\n\n";
  t += "## 最近前端错误（frontend-errors.log 末尾）\n\n```\n" +
       read_log_tail(*dir, "frontend-errors.log") + "\n```\n";
  t += "\n## SSH 中继（ssh-relay.log 末尾）\n\n```\n" + read_log_tail(*dir, "ssh-relay.log") +
       "\n```\n";
  const fs::path file =
      *dir / ("diagnostics-" + common::format_local(now, common::kStampSeconds) + ".md");
  if (auto s = common::write_file_atomic(file, t); !s)
    return make_error("写入诊断包失败：" + s.error());
  return common::lossy_utf8(file.string());
}

}  // namespace palimar::app
