#pragma once
// Token totals of JSON-lines session files, and the per-file cache in front of them: a
// total is computed once per file version (modification time and size) for the life of
// the process.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace palimar::agents {

using FileTokenReader = std::function<int64_t(const std::filesystem::path&)>;

// Sum over the lines of their usage ("message"."usage", else the line's "usage"):
// "totalTokens" when an integer, else "input" + "output".
int64_t sum_jsonl_usage_tokens(const std::filesystem::path& path);
// The largest "providerData"."usage"."totalTokens" (else "providerData"."rawUsage".
// "total_tokens") of any line: the values are running totals.
int64_t max_provider_usage_tokens(const std::filesystem::path& path);

// The reader's total for the file, reused while its modification time and size are
// unchanged; 0 when the file's metadata cannot be read. The cache lock is never held
// while the reader runs.
int64_t cached_file_tokens(const std::filesystem::path& path, const FileTokenReader& reader);

// Calls on_line for every line of the file's first 64 MiB that is valid UTF-8 ("\n" or
// "\r\n" removed). False when the file is not a regular file or cannot be opened.
bool for_each_file_line(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& on_line);

}  // namespace palimar::agents
