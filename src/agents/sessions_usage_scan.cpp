/*
 * Extracts the token total and message id from one JSON line. UsageLineScanner::scan walks the
 * bytes once without building a document: object and value call each other for nested data, and a
 * kind passed down tells which member is being read. Position, key stack and count buffers are
 * members that scan resets, so a scanner can be reused for line after line, but only for one at a
 * time. parse_usage_line_fully gets the same facts from a parsed document, with the same
 * preference for the message's usage over the line's own.
 */
#include "agents/sessions_usage_scan.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "agents/sessions_text.h"
#include "common/text.h"

namespace palimar::agents {
namespace {

// What the value being read is to the token total.
enum Kind : int {
  kOther = 0,
  kTop = 1,      // the line's object
  kMessage = 2,  // "message"
  kUsage = 3,    // "message"."usage" or the line's "usage"
  kId = 4,       // "message"."id"
  kInput = 5,    // the three counts of a usage, in this order
  kOutput = 6,
  kCacheCreation = 7,
};

// The strict reader's nesting limit: arrays and objects both count.
constexpr int kMaxDepth = 128;

// ASCII digits only, whatever the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end check makes a sequence cut off at the end of the line fail instead of being read past.
bool in_range(const char* p, const char* end, unsigned char lo, unsigned char hi) {
  if (p >= end) return false;
  const auto c = static_cast<unsigned char>(*p);
  return c >= lo && c <= hi;
}

// Length of the well-formed UTF-8 sequence at p (a lead byte of 0x80 or above), 0 when
// the bytes are not one.
size_t utf8_sequence(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0xC2 && c <= 0xDF) return in_range(p + 1, end, 0x80, 0xBF) ? 2 : 0;
  // Most lead bytes allow the full range for the second byte; the special cases narrow it. E0 and
  // F0 raise the lower bound to refuse overlong forms such as E0 80 80, ED stops at 9F to refuse
  // surrogates, and F4 stops at 8F to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t n = 0;
  if (c == 0xE0) {
    lo = 0xA0, n = 3;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    hi = 0x9F, n = 3;
  } else if (c == 0xF0) {
    lo = 0x90, n = 4;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    hi = 0x8F, n = 4;
  } else {
    return 0;
  }
  if (!in_range(p + 1, end, lo, hi)) return 0;
  for (size_t i = 2; i < n; ++i)
    if (!in_range(p + i, end, 0x80, 0xBF)) return 0;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void UsageLineScanner::skip_ws() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Moves on only after a match. Letters that follow, as in "truex", are left for the caller, which
// finds no comma or closing bracket there and fails.
bool UsageLineScanner::literal(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
    return false;
  p_ += word.size();
  return true;
}

// A number in JSON's grammar. *as_i64 becomes its value when the reader would hold it as a
// signed 64-bit integer (no fraction or exponent, in range), else 0: the reader keeps
// larger integers unsigned or as floating point, which a count does not take.
bool UsageLineScanner::number(int64_t* as_i64) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  const char* digits = p_;
  if (p_ < end_ && *p_ == '0') {
    // A leading zero ends the integer part, so in "012" the "12" stays behind and the caller
    // refuses it.
    ++p_;
  } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return false;
  }
  const char* digits_end = p_;
  bool integer = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    integer = false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    integer = false;
  }
  *as_i64 = 0;
  // What the reader holds as floating point (a fraction, an exponent, an integer past 64
  // bits) it refuses when the value overflows a double.
  if (!integer || digits_end - digits > 19) {
    // Up to 19 digits always fit in 64 unsigned bits, so plain integers of that length skip this
    // conversion. The text is copied because strtod_l needs a terminated string, which the line
    // does not provide.
    number_text_.assign(start, p_);
    // In the C locale: a window's toolkit may have set one with another decimal point.
    static const locale_t c_numeric = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    if (!std::isfinite(strtod_l(number_text_.c_str(), nullptr, c_numeric))) return false;
    if (!integer) return true;
  }
  // The magnitude, given up once it passes 2^63 (the most a negative count can hold).
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (const char* d = digits; d < digits_end; ++d) {
    // kLimit / 10 is 922337203685477580; one more than that, times ten, is already past 2^63. Such
    // a number is still valid JSON, hence true with the value left at 0.
    if (magnitude > kLimit / 10) return true;  // before the product could wrap
    magnitude = magnitude * 10 + static_cast<uint64_t>(*d - '0');
    if (magnitude > kLimit) return true;
  }
  // -9223372036854775808 is handled apart because its magnitude does not fit a signed integer. The
  // same magnitude without the minus sign leaves 0.
  if (negative) {
    *as_i64 = magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
  } else if (magnitude < kLimit) {
    *as_i64 = static_cast<int64_t>(magnitude);
  }
  return true;
}

// Reads from the opening quote past the closing one, checking every byte. With null for decoded
// the text is checked but not kept; otherwise it is appended, so the caller must pass an empty
// string.
bool UsageLineScanner::string(std::string* decoded) {
  ++p_;  // the opening quote
  // Start of the bytes not yet copied. They are appended in one piece at an escape or at the
  // closing quote, and run is then moved past the escape.
  const char* run = p_;
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (decoded != nullptr) decoded->append(run, p_);
      ++p_;
      return true;
    }
    // Raw control characters are refused; they must be written as escapes.
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const size_t n = utf8_sequence(p_, end_);
      if (n == 0) return false;
      p_ += n;
      continue;
    }
    if (c != '\\') {
      ++p_;
      continue;
    }
    if (decoded != nullptr) decoded->append(run, p_);
    ++p_;
    if (p_ >= end_) return false;
    const char e = *p_++;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (e != 'u') {
      if (decoded != nullptr) decoded->push_back(plain);
      run = p_;
      continue;
    }
    const auto hex4 = [&](uint32_t& v) {
      // Checked before the digits are read, so an escape cut off by the end of the line fails.
      if (end_ - p_ < 4) return false;
      v = 0;
      for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p_[i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      p_ += 4;
      return true;
    };
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate on its own
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      // A high surrogate must be followed directly by a second escape holding the low one.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Joins the pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (decoded != nullptr) common::append_utf8(*decoded, static_cast<char32_t>(cp));
    run = p_;
  }
  return false;
}

bool UsageLineScanner::array(int depth) {
  if (depth > kMaxDepth) return false;
  ++p_;
  skip_ws();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    return true;
  }
  while (true) {
    // Elements get kOther, so a "usage" inside an array is never counted. After a comma the loop
    // demands another value, which makes "[1,]" fail.
    if (!value(kOther, depth)) return false;
    skip_ws();
    if (p_ >= end_) return false;
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      continue;
    }
    if (*p_ != ']') return false;
    ++p_;
    return true;
  }
}

// Reads one object and refuses a key that occurs twice in it. The kind decides which of its keys
// have a meaning; below kOther none has.
bool UsageLineScanner::object(int kind, int depth) {
  if (depth > kMaxDepth) return false;
  ++p_;
  skip_ws();
  // keys_ and key_bytes_ are stacks shared by all open objects, and this object's keys start here.
  // In {"a":{"b":1}} the inner object starts at 1, so its keys are not compared with "a".
  const size_t first_key = keys_.size();
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    return true;
  }
  while (true) {
    if (p_ >= end_ || *p_ != '"') return false;
    key_.clear();
    if (!string(&key_)) return false;
    for (size_t i = first_key; i < keys_.size(); ++i) {
      if (std::string_view(key_bytes_).substr(keys_[i].first, keys_[i].second) == key_)
        return false;
    }
    keys_.emplace_back(static_cast<uint32_t>(key_bytes_.size()),
                       static_cast<uint32_t>(key_.size()));
    key_bytes_ += key_;
    skip_ws();
    if (p_ >= end_ || *p_ != ':') return false;
    ++p_;
    skip_ws();
    // Chosen before the value is read, because nested objects overwrite key_.
    int child = kOther;
    if (kind == kTop) {
      if (key_ == "message") {
        child = kMessage;
      } else if (key_ == "usage") {
        child = kUsage;
        // Set by the key alone: "usage": null still counts as usage, with 0 tokens, as it does in
        // parse_usage_line_fully.
        top_usage_ = true;
        counts_ = top_counts_;
      }
    } else if (kind == kMessage) {
      if (key_ == "usage") {
        child = kUsage;
        msg_usage_ = true;
        counts_ = msg_counts_;
      } else if (key_ == "id") {
        child = kId;
      }
    } else if (kind == kUsage) {
      if (key_ == "input_tokens") {
        child = kInput;
      } else if (key_ == "output_tokens") {
        child = kOutput;
      } else if (key_ == "cache_creation_input_tokens") {
        child = kCacheCreation;
      }
    }
    if (!value(child, depth)) return false;
    skip_ws();
    if (p_ >= end_) return false;
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      continue;
    }
    if (*p_ != '}') return false;
    ++p_;
    break;
  }
  // Drops this object's keys so that the enclosing object finds the stacks as it left them. A
  // failed read returns without this; the next scan clears both.
  if (first_key < keys_.size()) key_bytes_.resize(keys_[first_key].first);
  keys_.resize(first_key);
  return true;
}

bool UsageLineScanner::value(int kind, int depth) {
  if (p_ >= end_) return false;
  switch (*p_) {
    case '{':
      // Only "message" and "usage" keep their kind for an object. An object in place of an id or a
      // count is checked but yields nothing.
      return object(kind == kMessage || kind == kUsage ? kind : kOther, depth + 1);
    case '[':
      return array(depth + 1);
    case '"':
      if (kind == kId) {
        // Reached at most once in a line, since a repeated "message" or "id" is refused; the
        // append therefore starts from the empty id that scan left.
        out_->has_id = true;
        return string(&out_->id);
      }
      return string(nullptr);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      if (*p_ != '-' && !is_digit(*p_)) return false;
      int64_t n = 0;
      if (!number(&n)) return false;
      // The kind becomes an index from 0 to 2, so the three count kinds must stay consecutive.
      // counts_ points to the buffer of the usage being read.
      if (kind >= kInput && kind <= kCacheCreation) counts_[kind - kInput] = n;
      return true;
    }
  }
}

// True only when the whole line is one well-formed object. After false, out may be partly filled
// and must not be used.
bool UsageLineScanner::scan(std::string_view line, UsageLine& out) {
  p_ = line.data();
  end_ = line.data() + line.size();
  out_ = &out;
  out.has_usage = false;
  out.tokens = 0;
  out.has_id = false;
  out.id.clear();
  key_bytes_.clear();
  keys_.clear();
  msg_usage_ = top_usage_ = false;
  // Two buffers, because "usage" may come before or after "message" in the line and the choice is
  // made only at the end.
  for (int i = 0; i < 3; ++i) msg_counts_[i] = top_counts_[i] = 0;
  counts_ = top_counts_;
  skip_ws();
  if (p_ >= end_ || *p_ != '{') return false;
  if (!object(kTop, 1)) return false;
  skip_ws();
  // Anything but whitespace after the closing brace fails the line.
  if (p_ != end_) return false;
  const int64_t* counts = nullptr;
  // The two are never added together: a line usage of 5 beside a message usage of 7 and 2 gives 9.
  if (msg_usage_) {
    counts = msg_counts_;
  } else if (top_usage_) {
    counts = top_counts_;
  }
  if (counts != nullptr) {
    out.has_usage = true;
    out.tokens = saturating_add(saturating_add(counts[0], counts[1]), counts[2]);
  }
  return true;
}

bool parse_usage_line_fully(std::string_view line, UsageLine& out) {
  auto obj = parse_json_object(line);
  if (!obj) return false;
  // Reset only after a successful parse, so a failure leaves out as it was.
  out = UsageLine{};
  const Json* msg = member(*obj, "message");
  const Json* usage = msg != nullptr ? member(*msg, "usage") : nullptr;
  // Tried only when the message has no "usage" key at all; a null value there is still found and
  // gives 0.
  if (usage == nullptr) usage = member(*obj, "usage");
  if (usage != nullptr) {
    out.has_usage = true;
    out.tokens = saturating_add(saturating_add(i64_member_or_zero(*usage, "input_tokens"),
                                               i64_member_or_zero(*usage, "output_tokens")),
                                i64_member_or_zero(*usage, "cache_creation_input_tokens"));
  }
  if (const std::string* id = msg != nullptr ? string_member(*msg, "id") : nullptr) {
    out.has_id = true;
    out.id = *id;
  }
  return true;
}

}  // namespace palimar::agents
