/*
 * Fixes what the strict JSON reader accepts, the exact text the writers produce and the wording of
 * the typed readers' errors. Text is parsed by parse_json, whose objects come out sorted by key,
 * or by parse_ordered_json, which keeps the field order. The dump functions and quote_json turn
 * values into text, while read_u64 and its siblings turn a parsed value into a C++ type or say
 * what was found instead. Parsers and typed readers return results with an error text, and the
 * tests share no state.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/text.h"

namespace palimar::common {
namespace {

// Depth 2 gives "[[]]". Depth 0 gives an empty text, which is not valid JSON.
std::string nested_arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJsonReader, RefusesWhatTheFormatsForbid) {
  const std::pair<const char*, std::string> cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"duplicate key at the top", R"({"a":1,"b":2,"a":3})"},
      {"duplicate key nested in an array", R"([{"x":{"k":1}},{"x":{"k":1,"k":1}}])"},
      {"duplicate key with different value types", R"({"a":null,"a":[]})"},
      {"duplicate key written with an escape", R"({"a":1,"\u0061":2})"},
      {"trailing content", R"({"a":1} x)"},
      {"second value", "1 2"},
      {"trailing comma", "[1,]"},
      {"empty text", ""},
      {"white space only", " \n"},
      {"form feed is not JSON white space", "1\f"},
      {"lone high surrogate", R"("\uD800")"},
      {"lone low surrogate", R"("\uDC00")"},
      {"high surrogate followed by a letter", R"("\uD83Dx")"},
      {"invalid UTF-8 in a string", "\"\xC3\x28\""},
      {"overlong encoding in a string", "\"\xC0\xAF\""},
      {"encoded surrogate in a string", "\"\xED\xA0\x80\""},
      {"invalid byte outside strings", "[1]\xFF"},
      {"deeper than the limit", nested_arrays(129)},
      {"NaN literal", "NaN"},
      {"number beyond double range", "1e400"},
      {"leading zero", "01"},
      {"single quotes", "'a'"},
      {"raw control character in a string", "\"a\x01\""},
      {"NUL right after the value", std::string("{}\0", 3)},
      {"NUL then more text", std::string("{\"a\":1}\0{\"b\":2}", 15)},
      {"NUL after trailing white space", std::string("[1] \n\0x", 7)},
      {"NUL after a number", std::string("12\0", 3)},
      {"NUL inside a string", std::string("\"a\0b\"", 5)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto r = parse_json(text);
    EXPECT_FALSE(r.ok());
    // EXPECT_FALSE lets the test go on after a failure, so the error is asked for only when there
    // is one.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
    // Both readers have to refuse the same texts, so a caller can change between them without
    // loosening the rules.
    EXPECT_FALSE(parse_ordered_json(text).ok());
  }
}

TEST(StrictJsonReader, NulAfterTheValueNamesWhereItSits) {
  // Lines and columns count from 1. After the line break come a space, "1" and "}" in columns 1 to
  // 3, which puts the NUL in column 4.
  auto r = parse_ordered_json(std::string("{\"a\":\n 1}\0tail", 14));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unexpected NUL byte after the value at line 2 column 4");
}

TEST(StrictJsonReader, AcceptsWhatIsValid) {
  // The first two texts repeat "a" in nested and in neighbouring objects. That is no duplicate,
  // since keys need to be unique only within one object.
  const char* cases[] = {
      " \t\r\n{\"a\":[1,{\"a\":2}],\"b\":{\"a\":3}} \t\r\n",
      R"([{"a":1},{"a":2}])",
      R"("\uD83D\uDE00 中文")",
      "\"\xF0\x9F\x98\x80\"",
      "-0",
      "0",
      "null",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_json(text).ok()) << parse_json(text).error();
  }
  // The default limit is inclusive: 128 levels pass here, and 129 are refused in the table of bad
  // texts.
  EXPECT_TRUE(parse_json(nested_arrays(128)).ok());
  EXPECT_EQ(parse_json("{\"a\":1}")->at("a"), 1);
}

TEST(StrictJsonReader, DepthLimitCountsArraysAndObjects) {
  JsonReadOptions two{.max_depth = 2};
  EXPECT_TRUE(parse_json(R"([{"a":1}])", two).ok());
  EXPECT_FALSE(parse_json(R"([{"a":[]}])", two).ok());
  EXPECT_FALSE(parse_json(R"({"a":{"b":{}}})", two).ok());
  // Depth is what is open at once, not the number of arrays seen. [2] is closed before [3] opens,
  // so three arrays reach only level 2.
  EXPECT_TRUE(parse_json("[1,[2],[3]]", two).ok());
  // Without a limit, input this deep could exhaust the stack of a recursive reader. It has to end
  // in an ordinary error.
  EXPECT_EQ(parse_json(nested_arrays(100000)).error(), "recursion limit exceeded");
}

// A non-negative integer is stored as unsigned and a negative one as signed. An integer that fits
// neither 64-bit type becomes a float, and so does a number written with a point or an exponent,
// even 7.0 or 7e0.
TEST(StrictJsonReader, IntegersKeepTheirKind) {
  auto v = [](const char* text) { return parse_json(text).value(); };
  const Json minus_one = v("-1");
  EXPECT_TRUE(minus_one.is_number_integer());
  EXPECT_FALSE(minus_one.is_number_unsigned());
  EXPECT_EQ(minus_one.get<int64_t>(), -1);

  const Json max_u64 = v("18446744073709551615");
  EXPECT_TRUE(max_u64.is_number_unsigned());
  EXPECT_EQ(max_u64.get<uint64_t>(), std::numeric_limits<uint64_t>::max());

  const Json beyond = v("18446744073709551616");
  EXPECT_TRUE(beyond.is_number_float());
  // 18446744073709551616 is 2 to the power 64, which a double holds exactly, so nothing is lost in
  // this comparison.
  EXPECT_DOUBLE_EQ(beyond.get<double>(), 18446744073709551616.0);

  const Json min_i64 = v("-9223372036854775808");
  EXPECT_FALSE(min_i64.is_number_unsigned());
  EXPECT_EQ(min_i64.get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(v("-9223372036854775809").is_number_float());

  EXPECT_TRUE(v("7").is_number_unsigned());
  EXPECT_TRUE(v("7.0").is_number_float());
  EXPECT_TRUE(v("7e0").is_number_float());
}

TEST(StrictJsonReader, OrderedFormKeepsFieldOrder) {
  auto r = parse_ordered_json(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_json(*r), R"({"z":1,"a":{"y":2,"b":3}})");
  // The same text through the sorted form changes order at both levels: "a" before "z", and inside
  // it "b" before "y".
  EXPECT_EQ(dump_json(parse_json(R"({"z":1,"a":{"y":2,"b":3}})").value()),
            R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(JsonWriters, InvalidUtf8IsReplacedNotThrown) {
  // A sequence that starts well and is cut short gives one U+FFFD: F0 9F 98 before "z" becomes a
  // single mark. Where the second byte cannot follow the first, each byte gets its own: ED A0 80
  // becomes three marks and F4 90 80 80 four.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"a\xC0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"a\xF0\x9F\x98z", "a\xEF\xBF\xBDz"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"中\xF4\x90\x80\x80", "中\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(dump_json(Json(bytes)), "\"" + text + "\"");
    EXPECT_EQ(dump_json(OrderedJson{{"k", bytes}}), "{\"k\":\"" + text + "\"}");
    EXPECT_EQ(dump_json_pretty(Json::array({bytes})), "[\n  \"" + text + "\"\n]");
    EXPECT_EQ(quote_json(bytes), "\"" + text + "\"");
    // Keys are strings too.
    EXPECT_EQ(dump_json(Json{{bytes, 1}}), "{\"" + text + "\":1}");
  }
}

TEST(JsonWriters, KeyOrderAndLayout) {
  Json sorted;
  sorted["b"] = 1;
  sorted["B"] = 2;
  sorted["a"] = 3;
  sorted["é"] = 4;
  // Keys are ordered by their bytes, not by a language's alphabet: "B" is 0x42, "a" 0x61, "b"
  // 0x62, and "é" starts with 0xC3.
  EXPECT_EQ(dump_json(sorted), R"({"B":2,"a":3,"b":1,"é":4})");

  OrderedJson fields;
  fields["b"] = Json::array({1, 2});
  fields["a"] = OrderedJson::object();
  fields["c"] = "x\ty\"\\/中";
  // Tab, quote and backslash are escaped, while the slash and non-ASCII characters are written as
  // they are.
  EXPECT_EQ(dump_json(fields), R"({"b":[1,2],"a":{},"c":"x\ty\"\\/中"})");
  EXPECT_EQ(dump_json_pretty(fields),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": {},\n  \"c\": \"x\\ty\\\"\\\\/中\"\n}");
  EXPECT_EQ(quote_json("a\x01\n"), R"("a\u0001\n")");
}

TEST(TypedJsonReaders, CausesNameWhatWasFoundAndWhatWasExpected) {
  auto v = [](const char* text) { return parse_json(text).value(); };
  // An integer outside the range is an "invalid value"; any other kind is an "invalid type". So
  // 70000 is a bad value for u16 but 120.0 a bad type, though it is whole. 18446744073709551616
  // was already parsed as a float, hence its type error and rounded digits. A second argument
  // replaces the type name after "expected", and a bad list element is reported as itself, not as
  // a bad list.
  const std::pair<std::string, std::string> cases[] = {
      {read_u64(v("-1")).error(), "invalid value: integer `-1`, expected u64"},
      {read_u64(v("2.5")).error(), "invalid type: floating point `2.5`, expected u64"},
      {read_u64(v("18446744073709551616")).error(),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {read_u64(v("[]"), "a port").error(), "invalid type: sequence, expected a port"},
      {read_u32(v("4294967296")).error(), "invalid value: integer `4294967296`, expected u32"},
      {read_u32(v("\"x\"")).error(), R"(invalid type: string "x", expected u32)"},
      {read_u16(v("70000")).error(), "invalid value: integer `70000`, expected u16"},
      {read_u16(v("-70000")).error(), "invalid value: integer `-70000`, expected u16"},
      {read_u16(v("120.0")).error(), "invalid type: floating point `120.0`, expected u16"},
      {read_i64(v("9223372036854775808")).error(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_i64(v("1e-7")).error(), "invalid type: floating point `0.0000001`, expected i64"},
      {read_i64(v("true")).error(), "invalid type: boolean `true`, expected i64"},
      {read_string(v("5")).error(), "invalid type: integer `5`, expected a string"},
      {read_string(v("{}")).error(), "invalid type: map, expected a string"},
      {read_bool(v("null")).error(), "invalid type: null, expected a boolean"},
      {read_bool(v("\"a\\\"b\"")).error(), R"(invalid type: string "a\"b", expected a boolean)"},
      {read_f64(v("false")).error(), "invalid type: boolean `false`, expected f64"},
      {read_string_list(v("[\"a\",1]")).error(), "invalid type: integer `1`, expected a string"},
      {read_string_list(v("{}")).error(), "invalid type: map, expected a sequence"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(TypedJsonReaders, AcceptTheirWholeRange) {
  auto v = [](const char* text) { return parse_json(text).value(); };
  EXPECT_EQ(*read_u64(v("18446744073709551615")), std::numeric_limits<uint64_t>::max());
  // "-0" has a minus sign but the value zero, so it is within the unsigned range.
  EXPECT_EQ(*read_u64(v("-0")), 0u);
  EXPECT_EQ(*read_u16(v("65535")), 65535);
  EXPECT_EQ(*read_u32(v("4294967295")), 4294967295u);
  EXPECT_EQ(*read_i64(v("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*read_i64(v("9223372036854775807")), std::numeric_limits<int64_t>::max());
  // read_f64 also takes integers, while the integer readers refuse floats.
  EXPECT_DOUBLE_EQ(*read_f64(v("120")), 120.0);
  EXPECT_DOUBLE_EQ(*read_f64(v("-1")), -1.0);
  // The typed readers work on the ordered form too, not just on what parse_json returns.
  EXPECT_EQ(*read_string(OrderedJson("中")), "中");
  EXPECT_EQ(*read_string_list(v("[]")), std::vector<std::string>{});
  EXPECT_EQ(*read_string_list(v("[\"a\",\"b\"]")), (std::vector<std::string>{"a", "b"}));
}

TEST(FloatForMessage, PlainDecimalWithAPoint) {
  // Exponents are written out, 1.5e-5 as 0.000015, and whole numbers get ".0" so that they still
  // read as floats. Negative zero keeps its sign, and infinity has no point at all.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},
      {120.0, "120.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {-8787.5, "-8787.5"},
      {1e20, "100000000000000000000.0"},
      {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float_for_message(value), text);
}

}  // namespace
}  // namespace palimar::common
