/*
 * Picks readable text and typed values out of loosely structured log data. Message content goes
 * through extract_message_text, and a title is made by cutting out the user_query part, if there
 * is one, and taking its first line that passes the filters. The JSON helpers build on member,
 * which answers a missing key or a non-object with null, so lookups can be chained without checks
 * in between.
 */
#include "agents/sessions_text.h"

#include <limits>

#include "common/text.h"

namespace palimar::agents {

std::optional<std::string> extract_message_text(const Json& content) {
  if (content.is_string()) {
    const auto& s = content.get_ref<const std::string&>();
    if (common::is_blank(s)) return std::nullopt;
    return s;
  }
  if (content.is_array()) {
    // Elements that are plain strings are passed over too, since string_member needs an object.
    for (const auto& el : content) {
      const std::string* t = string_member(el, "text");
      if (t != nullptr && !common::is_blank(*t)) return *t;
    }
  }
  return std::nullopt;
}

std::string clean_session_title(std::string_view text) {
  // Compared with a lower-cased line, so an entry holding a capital letter would never match.
  static constexpr std::string_view kSkipPrefixes[] = {
      "os version",
      "the host",
      "chronological records",
      "shell:",
      "ide theme",
      "some records omitted",
      "workspace folder",
      "project context",
      "this conversation was previously driven",
      "note:",
      "available tools",
      "this session is being continued",
      "identity",
      "[session handoff",
      "=====",
      "the following identity",
      "== conversation replay",
      "</",
  };
  size_t pos = 0;
  // A last line without a newline sets pos to size + 1, which ends the loop. With "a\n" pos
  // becomes 2, equal to the size, and one more empty piece is read and skipped.
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    const std::string_view piece = common::trim(raw);
    if (piece.empty() || piece[0] == '<' || piece[0] == '{' || piece[0] == '}') continue;
    const std::string lower = common::to_lower(piece);
    bool skip = false;
    for (auto prefix : kSkipPrefixes) {
      if (lower.starts_with(prefix)) {
        skip = true;
        break;
      }
    }
    if (skip) continue;
    // Counted in code points, so a multi-byte character is never split; a longer line becomes 120
    // of them plus the ellipsis.
    if (common::count_code_points(piece) > 120)
      return common::truncate_code_points(piece, 120) + "\u2026";
    return std::string(piece);
  }
  return {};
}

// The result is a view into text and must not outlive it. A missing closing tag takes everything
// to the end.
std::optional<std::string_view> user_query_part(std::string_view text) {
  constexpr std::string_view kOpen = "<user_query>";
  const size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(open + kOpen.size());
  const size_t close = rest.find("</user_query>");
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  return rest;
}

std::string user_query_title(std::string_view text) {
  return clean_session_title(user_query_part(text).value_or(text));
}

std::optional<Json> parse_json_object(std::string_view line) {
  auto parsed = common::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

std::optional<int64_t> as_i64(const Json& v) {
  // This test must come first: is_number_integer also holds for unsigned values, and
  // 9223372036854775808 read as signed would wrap to a negative number.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

int64_t i64_member_or_zero(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr) return 0;
  return as_i64(*v).value_or(0);
}

}  // namespace palimar::agents
