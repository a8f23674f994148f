#pragma once
// The usage of one Claude Code log line, read without building the line's document.
//
// A cold read of a long log spends most of its time on the lines that carry usage; the
// scanner below walks such a line once, checks it with the same rules the strict JSON
// reader applies (one object, no repeated key, nesting at most 128 deep, valid UTF-8, no
// lone surrogate escape) and keeps only the few members a token total needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::agents {

struct UsageLine {
  // "message"."usage" when "message" is an object holding it, else the line's "usage".
  bool has_usage = false;
  // "input_tokens" + "output_tokens" + "cache_creation_input_tokens" of that usage,
  // each 0 unless a signed 64-bit integer, the sum held at the limit.
  int64_t tokens = 0;
  // "message"."id" when a string.
  bool has_id = false;
  std::string id;

  bool operator==(const UsageLine&) const = default;
};

// Keeps its scratch space between lines; one per thread.
class UsageLineScanner {
 public:
  // False, `out` unspecified, when the strict reader would refuse the line or it is not
  // an object.
  bool scan(std::string_view line, UsageLine& out);

 private:
  bool object(int kind, int depth);
  bool array(int depth);
  bool value(int kind, int depth);
  bool string(std::string* decoded);
  bool number(int64_t* as_i64);
  bool literal(std::string_view word);
  void skip_ws();

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  UsageLine* out_ = nullptr;
  // Keys of the objects open right now, decoded, for the repeated-key check.
  std::string key_bytes_;
  std::vector<std::pair<uint32_t, uint32_t>> keys_;
  std::string key_;
  std::string number_text_;
  bool msg_usage_ = false;
  bool top_usage_ = false;
  int64_t msg_counts_[3] = {0, 0, 0};
  int64_t top_counts_[3] = {0, 0, 0};
  int64_t* counts_ = nullptr;
};

// The same reading through the strict reader's document: slower, kept as the reference
// the scanner is held to.
bool parse_usage_line_fully(std::string_view line, UsageLine& out);

}  // namespace palimar::agents
