#pragma once
// Reading llm-calls.jsonl back. Only the last 16 MiB of the file are read, so that every
// usage figure stays bounded on a log that only grows; `load_llm_calls` serves the parsed
// list from memory while the file's size and modification time are unchanged.

#include <vector>

#include "gateway/llm_call.h"

namespace palimar::gateway {

inline constexpr uint64_t kLlmCallTailBytes = 16ull * 1024 * 1024;

// Parses the file now. A missing file or text that is not UTF-8 gives an empty list;
// unreadable lines are skipped.
std::vector<LlmCall> read_llm_calls_file();

// The same list, reused while the file's (size, mtime) key is unchanged. The cache lock
// is never held while the file is read.
std::vector<LlmCall> load_llm_calls();

}  // namespace palimar::gateway
