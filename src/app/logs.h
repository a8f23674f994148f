#pragma once
// The two plain-text logs under ~/.ostrand/logs and the diagnostics bundle.
// Nothing rotates the logs; appends never fail visibly.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppVersion = PALIMAR_VERSION;
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kArchName = "x86_64";

// Creates the logs folder with its parents; "创建日志目录失败：{}" on failure.
Result<fs::path> ensure_logs_dir();
// Appends the text, its secret shapes masked as "[已脱敏]", and one LF to
// logs/<file_name>; drops the text silently on failure.
void append_log_line(std::string_view file_name, std::string_view text);

// Installs the failure hooks once: uncaught exceptions (std::terminate) and fatal
// signals write a crash record with a stack trace, then the previous handler runs.
// logs/crash.log is opened here, for the fatal signals, whose handler can neither
// allocate nor create folders.
void install_crash_hook();
// Records an internal failure that the caller survives (a worker that caught it).
void report_internal_failure(std::string_view message,
                             std::source_location where = std::source_location::current());
// Names the calling thread for crash records (threads without a name are "unnamed");
// the record keeps the first 63 bytes.
void set_thread_name(std::string_view name);
// The crash record's text, built without touching the disk (also used by the hooks).
std::string format_crash_record(std::string_view message, std::string_view location,
                                std::string_view thread, std::string_view trace);

// The front-end error record; the stack keeps its first 40 lines. Always answers null.
void log_frontend_error(std::string_view message, const std::optional<std::string>& stack);

// The redacted last 120 lines of logs/<file_name>, or "（无）".
std::string read_log_tail(const fs::path& logs_dir, std::string_view file_name);
// Home folder replaced by "~", secret shapes (common/redact.h) by "[已脱敏]".
std::string redact_diagnostics(std::string_view text);

struct DiagnosticsCounts {
  size_t projects = 0;
  size_t ledger_entries = 0;
  size_t todos_open = 0;
  size_t todos_doing = 0;
  size_t todos_done = 0;
  size_t todos_failed = 0;
  size_t installed_agents = 0;
};
// Writes logs/diagnostics-<%Y%m%d-%H%M%S>.md; answers its path.
Result<std::string> export_diagnostics(const DiagnosticsCounts& counts);

}  // namespace palimar::app
