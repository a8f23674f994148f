#include "store/ledger_entry.h"

#include "common/hash.h"
#include "store/ledger_entry_reader.h"

namespace palimar::store {

Result<LedgerEntry> ledger_entry_from_text(std::string_view text) {
  return detail::read_entry_text(text, false);
}

Result<LedgerEntry> ledger_entry_from_json(const Json& value) {
  if (!value.is_object())
    return make_error(common::invalid_type(common::describe_json_value(value), "a map"));
  // One set of rules for both inputs: the value goes through the line reader as text.
  // The writer replaces invalid UTF-8, so its output is known to be valid.
  return detail::read_entry_text(common::dump_json(value), true);
}

Json attachment_to_value(const Attachment& a) {
  Json o = Json::object();
  o["kind"] = a.kind;
  o["mime"] = a.mime;
  o["name"] = a.name;
  o["path"] = a.path;
  o["size"] = a.size;
  return o;
}

OrderedJson attachment_to_ordered(const Attachment& a) {
  OrderedJson o = OrderedJson::object();
  o["name"] = a.name;
  o["path"] = a.path;
  o["mime"] = a.mime;
  o["size"] = a.size;
  o["kind"] = a.kind;
  return o;
}

Result<Attachment> attachment_from_json(const Json& value) {
  if (!value.is_object())
    return make_error(common::invalid_type(common::describe_json_value(value), "a map"));
  Attachment a;
  for (const auto& [key, v] : value.items()) {
    std::string* text = nullptr;
    if (key == "name") {
      text = &a.name;
    } else if (key == "path") {
      text = &a.path;
    } else if (key == "mime") {
      text = &a.mime;
    } else if (key == "kind") {
      text = &a.kind;
    } else if (key == "size") {
      auto n = common::read_u64(v);
      PALIMAR_TRY(n);
      a.size = *n;
      continue;
    } else {
      continue;  // an attachment keeps no keys of its own
    }
    auto s = common::read_string(v);
    PALIMAR_TRY(s);
    *text = std::move(*s);
  }
  return a;
}

Result<std::vector<Attachment>> parse_attachments(const Json& value) {
  if (!value.is_array())
    return make_error(common::invalid_type(common::describe_json_value(value), "a sequence"));
  std::vector<Attachment> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto a = attachment_from_json(item);
    PALIMAR_TRY(a);
    out.push_back(std::move(*a));
  }
  return out;
}

namespace {

template <class J>
J string_list(const std::vector<std::string>& items) {
  J a = J::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

Result<Json> ledger_entry_to_value(const LedgerEntry& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["kind"] = e.kind;
  o["timestamp"] = e.timestamp;
  o["project"] = e.project;
  o["agent"] = e.agent;
  o["summary"] = e.summary;
  o["versionTag"] = e.version_tag;
  o["filesTouched"] = string_list<Json>(e.files_touched);
  o["nextStep"] = e.next_step;
  if (e.change_scale) {
    o["changeScale"] = Json{{"lines", e.change_scale->lines}, {"files", e.change_scale->files}};
  } else {
    o["changeScale"] = nullptr;
  }
  o["message"] = e.message;
  o["content"] = e.content;
  Json atts = Json::array();
  for (const auto& a : e.attachments) atts.push_back(attachment_to_value(a));
  o["attachments"] = std::move(atts);
  o["todoId"] = e.todo_id;
  o["status"] = e.status;
  o["source"] = e.source;
  o["dependsOn"] = string_list<Json>(e.depends_on);
  for (const auto& [key, value] : e.extra) {
    // The reader never puts a field's name (or alias) here; one set by hand must not
    // override the field or, as an alias, make the written line unreadable.
    if (detail::is_entry_key(key)) continue;
    o[key] = value;
  }
  return o;
}

OrderedJson ledger_entry_to_ordered(const LedgerEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["id"] = e.id;
  o["kind"] = e.kind;
  o["timestamp"] = e.timestamp;
  o["project"] = e.project;
  o["agent"] = e.agent;
  o["summary"] = e.summary;
  o["versionTag"] = e.version_tag;
  o["filesTouched"] = string_list<OrderedJson>(e.files_touched);
  o["nextStep"] = e.next_step;
  if (e.change_scale) {
    OrderedJson cs = OrderedJson::object();
    cs["lines"] = e.change_scale->lines;
    cs["files"] = e.change_scale->files;
    o["changeScale"] = std::move(cs);
  } else {
    o["changeScale"] = nullptr;
  }
  o["message"] = e.message;
  o["content"] = e.content;
  OrderedJson atts = OrderedJson::array();
  for (const auto& a : e.attachments) atts.push_back(attachment_to_ordered(a));
  o["attachments"] = std::move(atts);
  o["todoId"] = e.todo_id;
  o["status"] = e.status;
  o["source"] = e.source;
  o["dependsOn"] = string_list<OrderedJson>(e.depends_on);
  for (const auto& [key, value] : e.extra) {
    if (detail::is_entry_key(key)) continue;
    o[key] = OrderedJson(value);
  }
  return o;
}

std::string legacy_entry_id(std::string_view trimmed_line, OccurrenceMap& occurrences) {
  auto [it, inserted] = occurrences.try_emplace(std::string(trimmed_line), 0);
  const uint64_t n = it->second;
  common::SipHasher13 h(0, 0);
  h.write(trimmed_line);
  h.write_u8(0xFF);
  if (n > 0) h.write_u64_le(n);
  it->second = n + 1;
  return common::hex16(h.finish());
}

}  // namespace palimar::store
