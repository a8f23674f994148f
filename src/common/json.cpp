/*
 * Parses JSON text into nlohmann values under stricter rules, writes values back as text, and
 * reads typed values out of them with worded causes for a refusal. parse_strict drives nlohmann's
 * SAX parser into a StrictBuilder, which assembles the tree itself so that it can stop at a
 * repeated key or at too deep a nesting; checks on the raw text before and after the parse cover
 * what the lexer tolerates. The typed readers test a value's kind and, for integers, its range,
 * and word their errors through describe_json_value.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/text.h"

namespace palimar::common {
namespace {

// Builds a value from SAX events, refusing what nlohmann's DOM parser would let through.
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  StrictBuilder(J& root, const JsonReadOptions& options)
      : root_(root), max_depth_(options.max_depth), top_last_wins_(options.top_level_last_wins) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!put(J::object())) return false;
    return open();
  }
  bool key(string_t& k) {
    J* obj = stack_.back();
    // A stack size of 1 means the outermost container, so with top_last_wins_ {"a":1,"a":2} gives
    // a = 2, while {"x":{"a":1,"a":2}} is still refused.
    if (obj->contains(k) && !(top_last_wins_ && stack_.size() == 1))
      return fail("duplicate key `" + std::string(k) + "`");
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!put(J::array())) return false;
    return open();
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // Keep the reader's sentence, not nlohmann's bracketed code.
      const auto close = what.find("] ");
      if (close != std::string::npos) what = what.substr(close + 2);
      error_ = what;
      (void)position;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Must follow a successful put, which leaves last_ at the new container. The test comes before
  // the push, so a limit of 2 admits [[1]] and refuses [[[1]]].
  bool open() {
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    stack_.push_back(last_);
    return true;
  }
  // Stores a value where the parse stands: as the root, at the end of the open array, or under
  // key_ in the open object. The pointers in stack_ stay valid because an outer container gains no
  // element while an inner one is open; growing it then could move the inner one.
  bool put(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
      return true;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      last_ = &top->back();
    } else {
      // operator[] finds the slot of an existing key, so a permitted repeat overwrites the value
      // in place, and an OrderedJson keeps the key's first position.
      auto& slot = (*top)[key_];
      slot = std::move(v);
      last_ = &slot;
    }
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  J& root_;
  size_t max_depth_;
  bool top_last_wins_;
  // The containers still open, outermost first; the pointers lead into root_ and own nothing.
  std::vector<J*> stack_;
  J* last_ = nullptr;
  // The key waiting for its value; put uses it before a nested object can overwrite it.
  string_t key_;
  std::string error_;
};

template <class J>
Result<J> parse_strict(std::string_view text, const JsonReadOptions& options) {
  // nlohmann's lexer skips a leading byte-order mark, so it has to be caught before the parse.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return make_error("expected value at line 1 column 1");
  }
  J root;
  StrictBuilder<J> builder(root, options);
  bool ok = false;
  try {
    // The final true demands the end of the input after the value, so "1 2" fails. A handler that
    // answers false ends the parse, and its cause is then in builder.error().
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      true);
  } catch (const std::exception& ex) {
    return make_error(ex.what());
  }
  if (!ok) return make_error(builder.error().empty() ? "invalid JSON" : builder.error());
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0garbage" would
  // pass. A NUL can sit nowhere in valid JSON, and a parse that succeeded has read no NUL
  // inside the value, so any NUL here lies after it.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return make_error("unexpected NUL byte after the value at line " + std::to_string(line) +
                      " column " + std::to_string(column));
  }
  return root;
}

template <class J>
std::string dump_with(const J& value, int indent) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace

Result<Json> parse_json(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<Json>(text, options);
}
Result<OrderedJson> parse_ordered_json(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<OrderedJson>(text, options);
}

std::string dump_json(const Json& value) { return dump_with(value, -1); }
std::string dump_json(const OrderedJson& value) { return dump_with(value, -1); }
std::string dump_json_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_json_pretty(const OrderedJson& value) { return dump_with(value, 2); }

std::string quote_json(std::string_view text) { return dump_json(Json(lossy_utf8(text))); }

std::string format_float_for_message(double value) {
  // NaN and the infinities have no exponent, so they must leave before the text is split at 'e'.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest digits that read back as the same double, then written out in plain
  // decimal: messages show 100000000000000000000.0, never 1e+20.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The decimal point sits after `point` digits.
  const long point = 1L + exponent;
  // 0.05 arrives as "5e-02": digits "5", point -1, so one zero goes between "0." and the digits.
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 120 arrives as "1.2e+02": digits "12", point 3, so one zero fills up to the point and ".0"
    // marks the number as floating point.
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 2.5 arrives as "2.5e+00": digits "25", split after the first one.
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <class J>
std::string describe_json_value(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.template get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.template get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_float_for_message(v.template get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + quote_json(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Left for nlohmann's binary and discarded kinds, which a successful parse_strict does not
    // produce.
    default:
      return "value";
  }
}
// The template's body is visible only in this translation unit, so others can link against just
// these two types.
template std::string describe_json_value<Json>(const Json&);
template std::string describe_json_value<OrderedJson>(const OrderedJson&);

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

template <class J>
Result<std::string> read_string(const J& v) {
  if (!v.is_string()) return make_error(invalid_type(describe_json_value(v), "a string"));
  return v.template get<std::string>();
}

template <class J>
Result<bool> read_bool(const J& v) {
  if (!v.is_boolean()) return make_error(invalid_type(describe_json_value(v), "a boolean"));
  return v.template get<bool>();
}

namespace {
// Separates two refusals: an integer outside the range is an invalid value, any other kind an
// invalid type. For u16, 70000 and -1 give the former, 2.5 and "5" the latter.
template <class J>
Result<uint64_t> read_unsigned_max(const J& v, uint64_t max, std::string_view expected) {
  // Tested first because is_number_integer is also true for unsigned values.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.template get<uint64_t>();
    if (n > max) return make_error(invalid_value(describe_json_value(v), expected));
    return n;
  }
  if (v.is_number_integer()) {  // negative: the reader stores non-negative ones as unsigned
    const int64_t n = v.template get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into 2^64 - 1 and let read_u64
    // accept it.
    if (n < 0 || static_cast<uint64_t>(n) > max)
      return make_error(invalid_value(describe_json_value(v), expected));
    return static_cast<uint64_t>(n);
  }
  return make_error(invalid_type(describe_json_value(v), expected));
}
}  // namespace

template <class J>
Result<uint64_t> read_u64(const J& v, std::string_view expected) {
  return read_unsigned_max(v, std::numeric_limits<uint64_t>::max(), expected);
}

template <class J>
Result<uint32_t> read_u32(const J& v) {
  auto r = read_unsigned_max(v, std::numeric_limits<uint32_t>::max(), "u32");
  PALIMAR_TRY(r);
  return static_cast<uint32_t>(*r);
}

template <class J>
Result<uint16_t> read_u16(const J& v) {
  auto r = read_unsigned_max(v, std::numeric_limits<uint16_t>::max(), "u16");
  PALIMAR_TRY(r);
  return static_cast<uint16_t>(*r);
}

template <class J>
Result<int64_t> read_i64(const J& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.template get<uint64_t>();
    // 9223372036854775808 is one past the largest int64_t; without this test the cast would make
    // it negative.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return make_error(invalid_value(describe_json_value(v), "i64"));
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  return make_error(invalid_type(describe_json_value(v), "i64"));
}

template <class J>
Result<double> read_f64(const J& v) {
  // Integers are accepted too; beyond 2^53 the conversion to double can round them.
  if (!v.is_number()) return make_error(invalid_type(describe_json_value(v), "f64"));
  return v.template get<double>();
}

template <class J>
Result<std::vector<std::string>> read_string_list(const J& v) {
  if (!v.is_array()) return make_error(invalid_type(describe_json_value(v), "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // Items go through read_string, whose cause describes the item but not its index. An empty array
  // gives an empty list.
  for (const auto& item : v) {
    auto s = read_string(item);
    PALIMAR_TRY(s);
    out.push_back(std::move(*s));
  }
  return out;
}

#define PALIMAR_JSON_READERS(J)                                      \
  template Result<std::string> read_string<J>(const J&);             \
  template Result<bool> read_bool<J>(const J&);                      \
  template Result<uint64_t> read_u64<J>(const J&, std::string_view); \
  template Result<uint32_t> read_u32<J>(const J&);                   \
  template Result<uint16_t> read_u16<J>(const J&);                   \
  template Result<int64_t> read_i64<J>(const J&);                    \
  template Result<double> read_f64<J>(const J&);                     \
  template Result<std::vector<std::string>> read_string_list<J>(const J&);
// A reader template added above needs its own line in the macro, or callers in other translation
// units do not link.
PALIMAR_JSON_READERS(Json)
PALIMAR_JSON_READERS(OrderedJson)
#undef PALIMAR_JSON_READERS

}  // namespace palimar::common
