#pragma once
// Text and JSON helpers shared by the session readers and the transcript reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/saturating.h"

namespace palimar::agents {

// The text of a message's content: a string that is not blank (unchanged), or the first
// non-blank string `text` of an object in an array; none otherwise.
std::optional<std::string> extract_message_text(const Json& content);
// The same rule under the name the transcript and search code use.
inline std::optional<std::string> message_content_text(const Json& content) {
  return extract_message_text(content);
}

// The first line of a user message that reads like what the user typed (lines that are
// blank, markup or known agent preambles are passed over), cut to 120 characters with
// "…" appended when longer; empty when every line is passed over.
std::string clean_session_title(std::string_view text);

// What follows the first "<user_query>", up to the first "</user_query>" after it; none
// when the text has no opening tag.
std::optional<std::string_view> user_query_part(std::string_view text);
// clean_session_title of the text's user_query_part, or of the whole text without one.
std::string user_query_title(std::string_view text);

// A parsed JSON line: an object, or none for anything else (not JSON, another kind of value).
std::optional<Json> parse_json_object(std::string_view line);

// Member access that never throws: the member when obj is an object holding key.
const Json* member(const Json& obj, std::string_view key);
// The member when it is a string.
const std::string* string_member(const Json& obj, std::string_view key);
// A signed 64-bit integer (no fraction, in range), none otherwise.
std::optional<int64_t> as_i64(const Json& v);
// The member as such an integer, 0 when missing or not one.
int64_t i64_member_or_zero(const Json& obj, std::string_view key);
// a + b, held at the 64-bit limits instead of wrapping.
using common::saturating_add;

}  // namespace palimar::agents
