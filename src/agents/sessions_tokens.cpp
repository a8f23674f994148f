/*
 * Computes one token total per session file and remembers it. The two summing functions share
 * for_each_file_line and skip lines that are not JSON objects; one adds up the usage of separate
 * lines, the other takes the highest running total. cached_file_tokens runs such a reader only
 * when the file's stamp differs from the stored one, with a process-wide map guarded by g_mutex.
 */
#include "agents/sessions_tokens.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_text.h"
#include "common/text.h"

namespace palimar::agents {
namespace {

// A log larger than this is read only this far.
constexpr uint64_t kMaxTokenLogBytes = uint64_t{64} << 20;

struct Entry {
  int64_t mtime_ns;
  uint64_t size;
  int64_t total;
};

std::mutex g_mutex;
// Call with g_mutex held. The map is never freed, so a thread still running at process exit cannot
// meet a destroyed one.
std::map<std::string, Entry>& cache() {
  static auto* m = new std::map<std::string, Entry>();
  return *m;
}

}  // namespace

bool for_each_file_line(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& on_line) {
  return for_each_file_line_within(path, kMaxTokenLogBytes, [&](std::string_view line) {
    if (common::is_valid_utf8(line)) on_line(line);
    return true;
  });
}

int64_t sum_jsonl_usage_tokens(const std::filesystem::path& path) {
  int64_t sum = 0;
  for_each_file_line(path, [&](std::string_view line) {
    auto obj = parse_json_object(line);
    if (!obj) return;
    const Json* usage = nullptr;
    // Once "message" holds a "usage" key, that one decides: if its value is null, the line adds
    // nothing, even when it has its own "usage".
    if (const Json* msg = member(*obj, "message");
        msg != nullptr && msg->is_object() && msg->contains("usage")) {
      usage = member(*msg, "usage");
    } else {
      usage = member(*obj, "usage");
    }
    if (usage == nullptr || !usage->is_object()) return;
    const Json* total = member(*usage, "totalTokens");
    if (total != nullptr && as_i64(*total)) {
      sum = saturating_add(sum, *as_i64(*total));
    } else {
      // With input 100 and output 20 and no integer "totalTokens", the line adds 120.
      sum = saturating_add(sum, saturating_add(i64_member_or_zero(*usage, "input"),
                                               i64_member_or_zero(*usage, "output")));
    }
  });
  return sum;
}

int64_t max_provider_usage_tokens(const std::filesystem::path& path) {
  int64_t best = 0;
  for_each_file_line(path, [&](std::string_view line) {
    auto obj = parse_json_object(line);
    if (!obj) return;
    const Json* pd = member(*obj, "providerData");
    if (pd == nullptr || !pd->is_object()) return;
    int64_t value = 0;
    const Json* usage = member(*pd, "usage");
    const Json* raw = member(*pd, "rawUsage");
    if (const Json* t = usage != nullptr ? member(*usage, "totalTokens") : nullptr;
        t != nullptr && as_i64(*t)) {
      value = *as_i64(*t);
    } else if (const Json* r = raw != nullptr ? member(*raw, "total_tokens") : nullptr;
               r != nullptr && as_i64(*r)) {
      value = *as_i64(*r);
    }
    // Running totals must not be added: 100, 250 and 180 give 250. Starting at 0 keeps a negative
    // value from becoming the result.
    best = std::max(best, value);
  });
  return best;
}

// The key is the path alone, so a given path must always come with the same reader.
int64_t cached_file_tokens(const std::filesystem::path& path, const FileTokenReader& reader) {
  const auto stamp = file_stamp(path);
  if (!stamp) return 0;
  const std::string key = path.native();
  {
    std::lock_guard lock(g_mutex);
    auto it = cache().find(key);
    if (it != cache().end() && it->second.mtime_ns == stamp->mtime_ns &&
        it->second.size == stamp->size)
      return it->second.total;
  }
  // Two threads may compute the same file at once; the later store wins. The stamp was taken
  // before reading, so a file that grows meanwhile is stored under its old stamp and read again
  // next time.
  const int64_t total = reader(path);
  std::lock_guard lock(g_mutex);
  cache()[key] = Entry{stamp->mtime_ns, stamp->size, total};
  return total;
}

}  // namespace palimar::agents
