#include "assistant/model_reply.h"

#include <algorithm>

#include "common/text.h"

namespace palimar::assistant {
namespace {

constexpr size_t kMaxActions = 24;

bool strip_prefix(std::string_view& s, std::string_view p) {
  if (!common::starts_with(s, p)) return false;
  s.remove_prefix(p.size());
  return true;
}

}  // namespace

std::string strip_code_fence(std::string_view text) {
  std::string_view s = common::trim(text);
  while (strip_prefix(s, "```json")) {
  }
  while (strip_prefix(s, "```")) {
  }
  while (common::ends_with(s, "```")) s.remove_suffix(3);
  return std::string(common::trim(s));
}

std::vector<std::string_view> balanced_objects(std::string_view text) {
  std::vector<std::string_view> out;
  size_t depth = 0;
  size_t start = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never closes the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
      if (depth == 0) out.push_back(text.substr(start, i - start + 1));
    }
  }
  return out;
}

ModelReply read_model_reply(std::string_view text) {
  const std::string cleaned = strip_code_fence(text);
  std::vector<Json> values;
  if (auto whole = common::parse_json(cleaned)) {
    values.push_back(std::move(*whole));
  } else {
    for (std::string_view span : balanced_objects(cleaned)) {
      if (auto v = common::parse_json(span)) values.push_back(std::move(*v));
    }
  }

  ModelReply out;
  std::vector<Json> actions;
  for (const Json& v : values) {
    if (!v.is_object()) continue;
    if (auto r = v.find("reply"); r != v.end() && r->is_string()) {
      std::string t(common::trim(r->get<std::string>()));
      if (!t.empty()) out.reply = std::move(t);
    }
    if (auto th = v.find("thinking"); th != v.end() && th->is_array()) {
      for (const Json& item : *th) {
        if (!item.is_string()) continue;
        std::string t(common::trim(item.get<std::string>()));
        if (t.empty()) continue;
        if (std::find(out.thinking.begin(), out.thinking.end(), t) == out.thinking.end())
          out.thinking.push_back(std::move(t));
      }
    }
    if (auto a = v.find("actions"); a != v.end() && a->is_array()) {
      for (const Json& item : *a) actions.push_back(item);
    }
  }
  for (const Json& a : actions) {
    if (out.actions.size() >= kMaxActions) break;
    if (!a.is_object()) continue;
    auto tool = a.find("tool");
    if (tool == a.end() || !tool->is_string() || common::is_blank(tool->get<std::string>()))
      continue;
    ModelAction action;
    action.tool = tool->get<std::string>();
    auto args = a.find("args");
    action.args = args == a.end() ? Json::object() : *args;
    out.actions.push_back(std::move(action));
  }

  if (!values.empty() && (!out.actions.empty() || !out.reply.empty())) return out;
  const bool looks_structured =
      (!cleaned.empty() && (cleaned.front() == '{' || cleaned.front() == '[')) ||
      cleaned.find("\"thinking\"") != std::string::npos ||
      cleaned.find("\"actions\"") != std::string::npos ||
      cleaned.find("\"tool\"") != std::string::npos;
  ModelReply fallback;
  fallback.reply = looks_structured ? std::string(kIncompleteActions) : cleaned;
  return fallback;
}

}  // namespace palimar::assistant
