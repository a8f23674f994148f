/*
 * Pins down how a ledger line turns into a LedgerEntry and back. Text or a ready JSON value goes
 * in under strict rules, with known keys filling fields and unknown ones landing in extra; two
 * writers then produce either byte-ordered keys or keys in field order. The written forms are
 * compared as exact text, so a change of key order or of a default shows up as a failure.
 * Attachments and the ids derived for lines without one are checked on their own at the end.
 */
#include "store/ledger_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace palimar::store {
namespace {

// Returns an empty entry after recording the failure, so a test goes on to its own checks instead
// of dereferencing an error.
LedgerEntry read_ok(std::string_view text) {
  auto r = ledger_entry_from_text(text);
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : LedgerEntry{};
}

TEST(LedgerEntryRead, AliasesFillTheirFields) {
  const LedgerEntry e = read_ok(
      R"({"type":"todo","version_tag":"v1","files_touched":["a.c"],"next_step":"n","change_scale":{"lines":3,"files":1},)"
      R"("todo_id":"7","depends_on":["t1","t2"]})");
  EXPECT_EQ(e.kind, "todo");
  EXPECT_EQ(e.version_tag, "v1");
  EXPECT_EQ(e.files_touched, std::vector<std::string>{"a.c"});
  EXPECT_EQ(e.next_step, "n");
  ASSERT_TRUE(e.change_scale);
  EXPECT_EQ(*e.change_scale, (ChangeScale{3, 1}));
  EXPECT_EQ(e.todo_id, "7");
  EXPECT_EQ(e.depends_on, (std::vector<std::string>{"t1", "t2"}));
  // An alias must be used up by its field. If it were also kept as an unknown key, it would turn
  // up here and be written out a second time.
  EXPECT_TRUE(e.extra.empty());

  const LedgerEntry camel = read_ok(
      R"({"kind":"todo","versionTag":"v1","filesTouched":["a.c"],"nextStep":"n","changeScale":{"lines":3,"files":1},)"
      R"("todoId":"7","dependsOn":["t1","t2"]})");
  // Comparing whole entries covers every field at once, so the snake_case and camelCase spellings
  // must agree in full.
  EXPECT_EQ(camel, e);
}

TEST(LedgerEntryRead, EmptyObjectHasEveryFieldEmpty) {
  const LedgerEntry e = read_ok("{}");
  EXPECT_EQ(e, LedgerEntry{});
  EXPECT_FALSE(e.change_scale);
}

TEST(LedgerEntryRead, UnreadableLines) {
  // One bad part makes the whole line unreadable; the reader doesn't drop the field and keep the
  // rest. That holds inside nested objects as well, and for malformed values under keys the entry
  // doesn't know, such as "a".
  const char* cases[] = {
      R"({"kind":"todo","type":"todo"})",                  // one field, two names
      R"({"todoId":"7","todo_id":"7"})",                   //
      R"({"id":"a","id":"b"})",                            // one name twice
      R"({"summary":null})",                               // null only for the change scale
      R"({"id":5})",                                       // strict types
      R"({"filesTouched":["a",1]})",                       //
      R"({"dependsOn":"a"})",                              //
      R"({"attachments":{}})",                             //
      R"({"attachments":[1]})",                            //
      R"({"attachments":null})",                           //
      R"({"changeScale":[]})",                             //
      R"({"changeScale":{"lines":1.5}})",                  // fractions
      R"({"changeScale":{"files":9223372036854775808}})",  // beyond i64
      R"({"changeScale":{"lines":1,"lines":2}})",          // a key twice inside
      R"({"attachments":[{"size":-1}]})",                  // negative size
      R"({"attachments":[{"name":"a","name":"b"}]})",      //
      R"({"attachments":[{"size":1.0}]})",                 //
      R"({"a":1} {"b":2})",                                // a second value on the line
      R"({} x)",                                           //
      "[]",                                                // not an object
      "\"x\"",                                             //
      "null",                                              //
      "\xEF\xBB\xBF{}",                                    // byte-order mark
      R"({"summary":"\ud800"})",                           // lone surrogate
      R"({"summary":"\udc00\ud800"})",                     //
      "{\"summary\":\"\xC3\"}",                            // invalid UTF-8
      "{\"summary\":\"\xED\xA0\x80\"}",                    // encoded surrogate
      "{\"summary\":\"a\tb\"}",                            // raw control character
      R"({"summary":"\x"})",                               // bad escape
      R"({"a":01})",                                       // leading zero
      R"({"a":1e400})",                                    // overflow
      R"({"a":tru})",                                      //
      R"({"a":1,})",                                       // trailing comma
      R"({"a" 1})",                                        //
      R"({"a":1)",                                         // unterminated
      R"({"summary":"abc)",                                //
      "",                                                  //
  };
  for (const char* text : cases) {
    auto r = ledger_entry_from_text(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      // Callers show this text, so a refusal without a reason counts as a failure too.
      EXPECT_FALSE(r.error().empty()) << text;
    }
  }
}

TEST(LedgerEntryRead, ErrorTextsNameTheCause) {
  // The message uses the field's main name even though the second key was spelled "type".
  EXPECT_EQ(ledger_entry_from_text(R"({"kind":"a","type":"b"})").error(), "duplicate field `kind`");
  EXPECT_EQ(ledger_entry_from_text(R"({"summary":null})").error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(ledger_entry_from_text(R"({"changeScale":{"lines":1.5}})").error(),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(ledger_entry_from_text(R"({"attachments":[{"size":-1}]})").error(),
            "invalid value: integer `-1`, expected u64");
  // Columns count from 1: the first object takes 1 and 2, the space is 3, and the second object
  // starts at 4.
  EXPECT_EQ(ledger_entry_from_text(R"({} {})").error(), "trailing characters at line 1 column 4");
}

TEST(LedgerEntryRead, ChangeScaleForms) {
  // Null means no change scale at all, while an empty object is a scale of zero lines and zero
  // files. The two must stay distinct.
  EXPECT_FALSE(read_ok(R"({"changeScale":null})").change_scale);
  EXPECT_EQ(read_ok(R"({"changeScale":{}})").change_scale, (ChangeScale{0, 0}));
  EXPECT_EQ(read_ok(R"({"changeScale":{"lines":-3}})").change_scale, (ChangeScale{-3, 0}));
  // Unknown keys inside the scale are skipped whatever they hold, and may even repeat, as "x" does
  // here. Repeating "lines" or "files" is an error.
  EXPECT_EQ(read_ok(R"({"changeScale":{"files":2,"x":{"y":[1,{"z":null}]},"x":3}})").change_scale,
            (ChangeScale{0, 2}));
  // Both ends of the signed 64-bit range are accepted; one more than the upper end is among the
  // unreadable lines above.
  EXPECT_EQ(read_ok(R"({"changeScale":{"lines":-9223372036854775808,"files":9223372036854775807}})")
                .change_scale,
            (ChangeScale{INT64_MIN, INT64_MAX}));
}

TEST(LedgerEntryRead, AttachmentsKeepOnlyTheirFiveKeys) {
  const LedgerEntry e = read_ok(
      R"({"attachments":[{"name":"a.png","path":"/p/a.png","mime":"image/png","size":18446744073709551615,)"
      R"("kind":"image","thumb":"x"},{"name":"only"}]})");
  ASSERT_EQ(e.attachments.size(), 2u);
  // The size is the largest unsigned 64-bit number, which would not survive a detour through a
  // signed or floating-point value. The "thumb" key is dropped.
  EXPECT_EQ(e.attachments[0], (Attachment{"a.png", "/p/a.png", "image/png", UINT64_MAX, "image"}));
  EXPECT_EQ(e.attachments[1], (Attachment{"only", "", "", 0, ""}));
  // Unknown keys of an attachment are not lifted into the entry's own extra.
  EXPECT_TRUE(e.extra.empty());
}

TEST(LedgerEntryRead, UnknownKeysGoToExtraAndTheLaterRepeatWins) {
  const LedgerEntry e = read_ok(R"({"trusted":false,"x":[1,2],"x":{"k":"v"},"summary":"s"})");
  EXPECT_EQ(e.summary, "s");
  ASSERT_EQ(e.extra.size(), 2u);
  EXPECT_EQ(e.extra.at("trusted"), Json(false));
  // The later value replaces the earlier one whole, so the array leaves no trace. Only unknown
  // keys may repeat like this; a repeated field makes the line unreadable.
  EXPECT_EQ(e.extra.at("x"), Json({{"k", "v"}}));
}

// Extra values come out exactly as the system's JSON reader builds them: integer kinds,
// big integers as floating point, escapes, nesting.
TEST(LedgerEntryRead, ExtraValuesMatchTheStrictReader) {
  // The integers sit on both sides of the unsigned and signed 64-bit limits, where the number kind
  // changes. 1e-400 is too small for a double yet still accepted, unlike 1e400, which overflows.
  const char* values[] = {
      "0",
      "-0",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-2.5e-3",
      "1E2",
      "1e-400",
      "true",
      "null",
      R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00中")",
      R"([1,[2,[3,{}]],{"b":1,"a":[]}])",
      R"({})",
      R"("")",
  };
  for (const char* v : values) {
    const std::string line = std::string(R"({"v":)") + v + "}";
    // The same literal is parsed alone and as a member of an entry, so the entry reader is
    // measured against the shared JSON reader and not against values typed in by hand.
    auto expected = common::parse_json(v);
    ASSERT_TRUE(expected.ok()) << v;
    const LedgerEntry e = read_ok(line);
    ASSERT_EQ(e.extra.count("v"), 1u) << v;
    const Json& got = e.extra.at("v");
    // Signed and unsigned integers print alike, so comparing the text alone would miss a change of
    // kind.
    EXPECT_EQ(got.type(), expected->type()) << v;
    EXPECT_EQ(common::dump_json(got), common::dump_json(*expected)) << v;
  }
}

TEST(LedgerEntryRead, NestingLimitMatchesTheStrictReader) {
  auto nested = [](int levels) {
    std::string s = R"({"v":)";
    for (int i = 0; i < levels; ++i) s += "[";
    for (int i = 0; i < levels; ++i) s += "]";
    return s + "}";
  };
  // The entry's own object is the first level.
  EXPECT_TRUE(ledger_entry_from_text(nested(127)).ok());
  // 127 arrays inside the object make 128 levels, the deepest accepted; one more array makes 129
  // and is refused. The two readers must agree, or a line could pass one and fail the other.
  EXPECT_FALSE(ledger_entry_from_text(nested(128)).ok());
  EXPECT_EQ(common::parse_json(nested(127)).ok(), true);
  EXPECT_EQ(common::parse_json(nested(128)).ok(), false);
}

TEST(LedgerEntryRead, JsonWhiteSpaceAroundTokens) {
  // Spaces, tabs, carriage returns and line feeds are allowed before, between and after the
  // tokens, so a line with a trailing CR LF still reads.
  const LedgerEntry e =
      read_ok(" \t\r\n{ \"summary\" : \"s\" , \"filesTouched\" : [ \"a\" , \"b\" ] }\r\n ");
  EXPECT_EQ(e.summary, "s");
  EXPECT_EQ(e.files_touched, (std::vector<std::string>{"a", "b"}));
}

TEST(LedgerEntryRead, FromJsonFollowsTheSameRules) {
  auto ok = ledger_entry_from_json(Json{{"type", "todo"}, {"todo_id", "7"}, {"trusted", true}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->kind, "todo");
  EXPECT_EQ(ok->todo_id, "7");
  EXPECT_EQ(ok->extra.at("trusted"), Json(true));
  // A JSON object can't hold one key twice, so two names for one field is the form a duplicate
  // takes here.
  EXPECT_FALSE(ledger_entry_from_json(Json{{"kind", "a"}, {"type", "b"}}).ok());
  // 2.0 is refused though its value is whole: the number's kind decides, just as it does for text.
  EXPECT_FALSE(ledger_entry_from_json(Json{{"changeScale", {{"lines", 2.0}}}}).ok());
  EXPECT_FALSE(ledger_entry_from_json(Json::array()).ok());
  EXPECT_EQ(ledger_entry_from_json(Json(nullptr)).error(), "invalid type: null, expected a map");
}

TEST(LedgerEntryWrite, ValueHasSeventeenKeysInByteOrder) {
  // Empty fields are written too, and a missing change scale becomes null, so readers find the
  // same set of keys on every line. Only the camelCase names and "kind" are written, never the
  // aliases.
  EXPECT_EQ(
      common::dump_json(*ledger_entry_to_value(LedgerEntry{})),
      R"({"agent":"","attachments":[],"changeScale":null,"content":"","dependsOn":[],"filesTouched":[],)"
      R"("id":"","kind":"","message":"","nextStep":"","project":"","source":"","status":"","summary":"",)"
      R"("timestamp":"","todoId":"","versionTag":""})");
}

TEST(LedgerEntryWrite, NestedObjectsAndExtrasTakeTheirPlaceInByteOrder) {
  LedgerEntry e = read_ok(R"({"trusted":false,"x":[1,2]})");
  e.change_scale = ChangeScale{40, 2};
  e.attachments = {Attachment{"n", "p", "m", 5, "file"}};
  e.summary = "改动\"引号\"";
  EXPECT_EQ(
      common::dump_json(*ledger_entry_to_value(e)),
      R"({"agent":"","attachments":[{"kind":"file","mime":"m","name":"n","path":"p","size":5}],)"
      R"("changeScale":{"files":2,"lines":40},"content":"","dependsOn":[],"filesTouched":[],"id":"","kind":"",)"
      R"("message":"","nextStep":"","project":"","source":"","status":"","summary":"改动\"引号\"",)"
      R"("timestamp":"","todoId":"","trusted":false,"versionTag":"","x":[1,2]})");
}

TEST(LedgerEntryWrite, OrderedFollowsTheFields) {
  LedgerEntry e = read_ok(R"({"zz":1,"aa":2})");
  e.change_scale = ChangeScale{40, 2};
  e.attachments = {Attachment{"n", "p", "m", 5, "file"}};
  // Here the fields keep a fixed order and the extras follow after the last one, sorted among
  // themselves: "aa" comes before "zz" although it was read second. Nested objects follow their
  // fields too, so "lines" precedes "files".
  EXPECT_EQ(
      common::dump_json(ledger_entry_to_ordered(e)),
      R"({"id":"","kind":"","timestamp":"","project":"","agent":"","summary":"","versionTag":"",)"
      R"("filesTouched":[],"nextStep":"","changeScale":{"lines":40,"files":2},"message":"","content":"",)"
      R"("attachments":[{"name":"n","path":"p","mime":"m","size":5,"kind":"file"}],"todoId":"","status":"",)"
      R"("source":"","dependsOn":[],"aa":2,"zz":1})");
  EXPECT_EQ(
      common::dump_json(ledger_entry_to_ordered(LedgerEntry{})).find(R"("changeScale":null)") !=
          std::string::npos,
      true);
}

TEST(LedgerEntryWrite, WrittenLineReadsBackAsTheSameEntry) {
  LedgerEntry e;
  e.id = " x";
  e.kind = "todo";
  e.timestamp = "2025-03-01T09:30:00.123+08:00";
  e.project = "项目";
  e.agent = "codex";
  // A raw line feed would split the entry over two ledger lines, so the writer has to escape it,
  // and the control character with it.
  e.summary = "line\nbreak \u0001";
  e.version_tag = "v2";
  e.files_touched = {"a", "b"};
  e.next_step = "n";
  e.change_scale = ChangeScale{-1, 3};
  e.message = "m";
  e.content = "c";
  // The second attachment is all defaults, which must come back as an empty attachment and not
  // vanish from the list.
  e.attachments = {Attachment{"a", "b", "c", 1, "image"}, Attachment{}};
  e.todo_id = "t";
  e.status = "open";
  e.source = "s";
  e.depends_on = {"d"};
  e.extra["trusted"] = true;
  e.extra["deep"] = Json::parse(R"({"b":[1,-2,3.5],"a":{"c":null}})");
  // Equality covers extra as well, so both key orders must carry the nested values and the number
  // kinds through unchanged.
  EXPECT_EQ(read_ok(common::dump_json(*ledger_entry_to_value(e))), e);
  EXPECT_EQ(read_ok(common::dump_json(ledger_entry_to_ordered(e))), e);
}

TEST(LedgerEntryWrite, ExtraKeysNamedLikeFieldsAreNotWritten) {
  LedgerEntry e;
  e.kind = "todo";
  // "type" is an alias of "kind". Written beside the real field, it would make the line name one
  // field twice, and the reader would then refuse it.
  e.extra["type"] = "note";
  e.extra["kind"] = "note";
  const std::string line = common::dump_json(*ledger_entry_to_value(e));
  EXPECT_EQ(line.find("note"), std::string::npos);
  EXPECT_EQ(read_ok(line).kind, "todo");
}

TEST(Attachments, ParseAndWrite) {
  auto list = parse_attachments(Json::parse(R"([{"name":"a","size":3,"other":1},{}])"));
  ASSERT_TRUE(list.ok()) << list.error();
  // The unknown key is dropped, and an empty object yields an attachment of defaults instead of an
  // error.
  EXPECT_EQ(*list, (std::vector<Attachment>{{"a", "", "", 3, ""}, {}}));
  // The value must be an array; null isn't taken as an empty list.
  EXPECT_FALSE(parse_attachments(Json(nullptr)).ok());
  EXPECT_FALSE(parse_attachments(Json::object()).ok());
  EXPECT_FALSE(parse_attachments(Json("x")).ok());
  EXPECT_FALSE(parse_attachments(Json::parse(R"([{"size":-1}])")).ok());
  EXPECT_FALSE(parse_attachments(Json::parse(R"([{"name":1}])")).ok());
  const Attachment a{"n", "p", "m", 7, "video"};
  EXPECT_EQ(common::dump_json(attachment_to_value(a)),
            R"({"kind":"video","mime":"m","name":"n","path":"p","size":7})");
  EXPECT_EQ(common::dump_json(attachment_to_ordered(a)),
            R"({"name":"n","path":"p","mime":"m","size":7,"kind":"video"})");
  EXPECT_EQ(*attachment_from_json(attachment_to_value(a)), a);
}

TEST(LegacyEntryId, IdenticalLinesGetDistinctStableIds) {
  // The map counts how often a text was seen during one pass, so the second "{}" gets another id
  // than the first. A new pass needs a fresh map to arrive at the same ids again.
  OccurrenceMap pass1;
  // Fixed values pin the derivation itself: changing it would give existing lines new ids, and
  // anything that refers to them by id would no longer match.
  EXPECT_EQ(legacy_entry_id("{}", pass1), "5477a4babbc26733");
  EXPECT_EQ(legacy_entry_id("{}", pass1), "65353502ce980ffc");
  const std::string other = legacy_entry_id(R"({"summary":"a"})", pass1);
  EXPECT_EQ(other.size(), 16u);
  OccurrenceMap pass2;
  // This line comes first in the second pass and third in the first, yet keeps its id: the text
  // and its own repeats count, not its position.
  EXPECT_EQ(legacy_entry_id(R"({"summary":"a"})", pass2), other);
  EXPECT_EQ(legacy_entry_id("{}", pass2), "5477a4babbc26733");
}

}  // namespace
}  // namespace palimar::store
