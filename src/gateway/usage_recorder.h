#pragma once
// Turning a forwarded call or a usage report into an LlmCall line: the calling agent,
// the model and the token usage read from JSON answers and from event streams of
// OpenAI-style (chat completions, Responses) and Anthropic-style APIs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace palimar::gateway {

// What the request handler knows of one forwarded call once the upstream answered.
struct ProxiedCallInfo {
  std::string project;
  std::string run_id;
  std::string todo_id;
  std::string user_agent;
  std::string provider;
  std::string provider_request_id;
  std::optional<std::string> agent_override;
  std::chrono::steady_clock::time_point started_at;
  uint16_t status = 0;
  bool stream = false;
};

struct UsageCounts {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  bool found = false;
};

// The counts of `value["usage"]`; not found unless an input or an output count is there.
UsageCounts read_usage_counts(const Json& value);

// The display name of the calling agent: the override when it is not blank, else the
// first known name the lower-cased user agent contains, else "Gateway".
std::string detect_agent(std::string_view user_agent,
                         const std::optional<std::string>& agent_override);

// Records the body of an accepted usage report (any JSON value).
void record_reported_usage(const Json& body);

// Records a forwarded call whose answer was relayed to its end; `body` is the captured
// (bounded) copy of that answer.
void record_proxied_usage(const ProxiedCallInfo& info, std::string_view body);

// The same record, made as of the moment of this call (its time and latency), but parsed
// and written on the recorder's own thread: the answer to the agent does not wait for
// it. The line goes to the call file of the data directory as it is now.
void record_proxied_usage_soon(ProxiedCallInfo info, std::string body);

// A call whose answer is complete, recorded once the answer is out: the record is made
// as of the ticket's making (its time and latency) and the line goes to the call file of
// the data directory as it was then. Until the ticket is handed over or destroyed,
// `flush_call_records` waits for it.
class CallRecordTicket {
 public:
  CallRecordTicket();
  // The same, for the call file `file` (the one of the data directory as it is now).
  explicit CallRecordTicket(std::filesystem::path file);
  CallRecordTicket(CallRecordTicket&& other) noexcept;
  CallRecordTicket& operator=(CallRecordTicket&&) = delete;
  ~CallRecordTicket();
  void hand_over(ProxiedCallInfo info, std::string body);

 private:
  std::chrono::system_clock::time_point made_at_;
  std::chrono::steady_clock::time_point made_steady_;
  std::filesystem::path file_;
  bool live_ = false;
};

// Returns once every call handed over so far is written (or lost to a failed write), and
// every ticket made so far is handed over or gone.
void flush_call_records();

}  // namespace palimar::gateway
