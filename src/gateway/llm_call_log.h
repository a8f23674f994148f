#pragma once
// Reading llm-calls.jsonl back. Only the last 16 MiB of the file are read, so that every
// usage figure stays bounded on a log that only grows; `load_llm_calls` serves the parsed
// list from memory while the file's size and modification time are unchanged.

#include <memory>
#include <vector>

#include "gateway/llm_call.h"

namespace palimar::gateway {

inline constexpr uint64_t kLlmCallTailBytes = 16ull * 1024 * 1024;

// One parsed list shared by every reader; nobody may change it.
using LlmCallList = std::shared_ptr<const std::vector<LlmCall>>;

// Parses the file now. A missing file gives an empty list; a line that is not UTF-8 or
// does not read is skipped, and the lines around it are kept.
std::vector<LlmCall> read_llm_calls_file();

// The same list, reused while the file's (size, mtime) key is unchanged. Every caller
// shares the one list the cache holds, so a dashboard refresh costs no copy of the log.
// The cache lock is never held while the file is read.
LlmCallList load_llm_calls();
// Empties that cache, so the next load reads the file (tests).
void forget_llm_calls();

}  // namespace palimar::gateway
