#pragma once
// One model call as a line of llm-calls.jsonl. The line layout is shared with every
// reader of the file (usage figures, the status counters, the assistant), so the keys
// and their order are fixed here and nowhere else.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::gateway {

struct LlmCall {
  uint32_t schema_version = 0;
  std::string call_id;
  std::string timestamp;
  std::string project;
  std::string project_id;
  std::string run_id;
  std::string agent;
  std::string provider;
  std::string model;
  bool stream = false;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t total_tokens = 0;
  bool observed = false;
  bool estimated = false;
  std::string provider_request_id;
  uint16_t status = 0;
  uint64_t latency_ms = 0;
  std::string todo_id;
  std::string source;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;

  bool operator==(const LlmCall&) const = default;
};

// llm-calls.jsonl in the data directory.
std::filesystem::path llm_calls_path();

// Schema version 1, a fresh call id ("<%Y%m%d%H%M%S><millis>-<seq, 6+ digits>") and the
// local time now; everything else empty, zero or false.
LlmCall new_llm_call();
// The same, made as of `now`.
LlmCall new_llm_call(std::chrono::system_clock::time_point now);

// The record's object, keys in file order.
OrderedJson llm_call_to_json(const LlmCall& call);

// Reads one line of the file. Every key is optional; a key holding the wrong kind of
// value (null, a fraction, out of range) or given twice makes the line unreadable.
Result<LlmCall> llm_call_from_line(std::string_view line);

// Appends the record as one compact line in a single write, so that lines from
// concurrent requests never interleave. A failure only loses this record.
void append_llm_call(const LlmCall& call);
// Appends the records, each as one line, all in a single write to `path`. Every line
// goes in whole or not at all: a write that a full disk cut short is cut back to the last
// line end, so the file never holds half a record. Error: the system's text.
Status append_llm_calls(const std::filesystem::path& path, const std::vector<LlmCall>& calls);
// The latest append of this process that failed ("<time> <file>：<cause>"), until an
// append succeeds; none while appends succeed.
std::optional<std::string> llm_call_append_failure();

}  // namespace palimar::gateway
