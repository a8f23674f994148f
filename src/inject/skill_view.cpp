/*
 * Turns JSON objects into SkillView and SkillFile values, with a skill's files read one by one
 * through skill_file_from_json. Both readers hand their fields to a RecordReader and check
 * finish() before returning, so a caller gets either a complete struct or an error, not a
 * half-filled one.
 */
#include "inject/skill_view.h"

#include "common/record_reader.h"

namespace palimar::inject {

namespace {

auto text = [](const Json& v) { return common::read_string(v); };

Result<std::vector<SkillFile>> read_files(const Json& v) {
  // An empty array passes and gives an empty list; a value of another type is an error that names
  // the type found.
  if (!v.is_array())
    return make_error(common::invalid_type(common::describe_json_value(v), "a sequence"));
  std::vector<SkillFile> files;
  for (const Json& item : v) {
    auto f = skill_file_from_json(item);
    // The first entry that fails ends the read, and the entries already collected are dropped.
    PALIMAR_TRY(f);
    files.push_back(std::move(*f));
  }
  return files;
}

}  // namespace

Result<SkillFile> skill_file_from_json(const Json& value) {
  common::RecordReader r(value, "struct SkillFile");
  SkillFile f;
  r.field("name", f.name, text);
  r.field("size", f.size, [](const Json& v) { return common::read_u64(v); });
  r.field("path", f.path, text);
  r.optional_field("isDir", f.is_dir, [](const Json& v) { return common::read_bool(v); });
  PALIMAR_TRY(r.finish());
  return f;
}

Result<SkillView> skill_view_from_json(const Json& value) {
  common::RecordReader r(value, "struct SkillView");
  SkillView s;
  r.field("id", s.id, text);
  r.field("name", s.name, text);
  r.field("description", s.description, text);
  r.field("triggers", s.triggers, text);
  r.field("agents", s.agents, [](const Json& v) { return common::read_string_list(v); });
  r.field("content", s.content, text);
  r.field("path", s.path, text);
  r.field("updatedAt", s.updated_at, text);
  r.optional_field("files", s.files, read_files);
  PALIMAR_TRY(r.finish());
  return s;
}

}  // namespace palimar::inject
