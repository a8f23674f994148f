#include "gateway/llm_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"

namespace palimar::gateway {

namespace {

std::atomic<uint64_t> g_call_sequence{0};

template <class T>
bool take_integer(const Json& v, T& out) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    } else {
      if (n > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<T>(n);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

std::filesystem::path llm_calls_path() { return store::data_dir() / "llm-calls.jsonl"; }

LlmCall new_llm_call() { return new_llm_call(common::clock().now()); }

LlmCall new_llm_call(std::chrono::system_clock::time_point now) {
  std::string stamp = common::format_local(now, "%Y%m%d%H%M%S%.3f");
  std::erase(stamp, '.');
  const uint64_t seq = g_call_sequence.fetch_add(1) + 1;
  char seq_text[32];
  std::snprintf(seq_text, sizeof seq_text, "%06llu", static_cast<unsigned long long>(seq));
  LlmCall call;
  call.schema_version = 1;
  call.call_id = stamp + "-" + seq_text;
  call.timestamp = common::format_rfc3339_local(now);
  return call;
}

OrderedJson llm_call_to_json(const LlmCall& c) {
  OrderedJson o = OrderedJson::object();
  o["schemaVersion"] = c.schema_version;
  o["callId"] = c.call_id;
  o["timestamp"] = c.timestamp;
  o["project"] = c.project;
  o["projectId"] = c.project_id;
  o["runId"] = c.run_id;
  o["agent"] = c.agent;
  o["provider"] = c.provider;
  o["model"] = c.model;
  o["stream"] = c.stream;
  o["inputTokens"] = c.input_tokens;
  o["outputTokens"] = c.output_tokens;
  o["totalTokens"] = c.total_tokens;
  o["observed"] = c.observed;
  o["estimated"] = c.estimated;
  o["providerRequestId"] = c.provider_request_id;
  o["status"] = c.status;
  o["latencyMs"] = c.latency_ms;
  o["todoId"] = c.todo_id;
  o["source"] = c.source;
  o["cacheReadTokens"] = c.cache_read_tokens;
  o["cacheWriteTokens"] = c.cache_write_tokens;
  return o;
}

Result<LlmCall> llm_call_from_line(std::string_view line) {
  auto parsed = common::parse_json(line);
  PALIMAR_TRY(parsed);
  const Json& v = *parsed;
  if (!v.is_object()) return make_error("not an object");
  LlmCall c;
  bool ok = true;
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end()) return;
    if (!it->is_string()) {
      ok = false;
      return;
    }
    out = it->get<std::string>();
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end()) return;
    if (!it->is_boolean()) {
      ok = false;
      return;
    }
    out = it->get<bool>();
  };
  auto number = [&](const char* key, auto& out) {
    auto it = v.find(key);
    if (it == v.end()) return;
    if (!take_integer(*it, out)) ok = false;
  };
  number("schemaVersion", c.schema_version);
  text("callId", c.call_id);
  text("timestamp", c.timestamp);
  text("project", c.project);
  text("projectId", c.project_id);
  text("runId", c.run_id);
  text("agent", c.agent);
  text("provider", c.provider);
  text("model", c.model);
  flag("stream", c.stream);
  number("inputTokens", c.input_tokens);
  number("outputTokens", c.output_tokens);
  number("totalTokens", c.total_tokens);
  flag("observed", c.observed);
  flag("estimated", c.estimated);
  text("providerRequestId", c.provider_request_id);
  number("status", c.status);
  number("latencyMs", c.latency_ms);
  text("todoId", c.todo_id);
  text("source", c.source);
  number("cacheReadTokens", c.cache_read_tokens);
  number("cacheWriteTokens", c.cache_write_tokens);
  if (!ok) return make_error("a key holds a value of the wrong kind");
  return c;
}

namespace {

// The appends of this process, one at a time: a short write is repaired before anyone
// else writes behind it. Only the gateway writes this file.
std::mutex& append_mutex() {
  static std::mutex m;
  return m;
}

// One per process, like the file: the latest append that failed, until one succeeds.
// Never destroyed: the call recorder's thread may still append while the process exits.
std::optional<std::string>& append_failure() {
  static auto* failure = new std::optional<std::string>;
  return *failure;
}

// Appends whole lines. O_APPEND puts every write at the end in one piece, but a full
// disk can take only part of it: the file is then cut back to the last line end that
// went in and the rest is sent again, so no record is ever left without its "\n" to be
// glued to the next one. The error is answered once nothing more fits.
Status append_whole_lines(int fd, std::string_view lines) {
  std::string_view rest = lines;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(common::errno_text(errno));
    if (static_cast<size_t>(n) == rest.size()) return {};
    const std::string_view written = rest.substr(0, static_cast<size_t>(n));
    const size_t lf = written.rfind('\n');
    const size_t keep = lf == std::string_view::npos ? 0 : lf + 1;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    // Cut only our own piece: the file must still end where this write ended.
    if (end < 0 || ::fstat(fd, &st) != 0 || st.st_size != end ||
        ::ftruncate(fd, end - static_cast<off_t>(static_cast<size_t>(n) - keep)) != 0)
      return make_error("写入被截断，无法回退到上一行末尾：" + common::errno_text(errno));
    if (keep == 0) return make_error(common::errno_text(ENOSPC));
    rest.remove_prefix(keep);
  }
  return {};
}

}  // namespace

void append_llm_call(const LlmCall& call) { (void)append_llm_calls(llm_calls_path(), {call}); }

Status append_llm_calls(const std::filesystem::path& path, const std::vector<LlmCall>& calls) {
  std::string lines;
  for (const LlmCall& call : calls) {
    lines += common::dump_json(llm_call_to_json(call));
    lines.push_back('\n');
  }
  if (lines.empty()) return {};
  std::lock_guard lock(append_mutex());
  Status s;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    s = make_error(common::errno_text(errno));
  } else {
    s = append_whole_lines(fd, lines);
    if (::close(fd) != 0 && s) s = make_error(common::errno_text(errno));
  }
  if (s) {
    append_failure().reset();
  } else {
    // The wall clock itself, not the shared one: this can run after the process's
    // statics are gone (the recorder's last batch at exit).
    append_failure() = common::format_local(std::chrono::system_clock::now(), "%H:%M:%S") + " " +
                       common::lossy_utf8(path.string()) + "：" + s.error();
  }
  return s;
}

std::optional<std::string> llm_call_append_failure() {
  std::lock_guard lock(append_mutex());
  return append_failure();
}

}  // namespace palimar::gateway
