#include <gtest/gtest.h>

#include "inject/skill_view.h"
#include "inject/task_persona.h"

namespace palimar::inject {
namespace {

Json parse(std::string_view text) { return *common::parse_json(text); }

TEST(SkillViewReader, ReadsEveryFieldAndIgnoresOthers) {
  auto s = skill_view_from_json(parse(
      R"({"id":"s1","name":"N","description":"d","triggers":"t","agents":["a","b"],"content":"c","path":"/p",
          "updatedAt":"u","files":[{"name":"f","size":3,"path":"/f"},{"name":"g","size":0,"path":"/g","isDir":true}],
          "extra":null})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->agents, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(s->files.size(), 2u);
  EXPECT_EQ(s->files[0], (SkillFile{"f", 3, "/f", false}));
  EXPECT_TRUE(s->files[1].is_dir);
}

TEST(SkillViewReader, RefusesWithTheReadersCauses) {
  const std::string base =
      R"("id":"","name":"n","description":"","triggers":"","agents":[],"content":"","path":"")";
  struct Case {
    std::string json;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"[]", "invalid type: sequence, expected struct SkillView"},
      {"{" + base + "}", "missing field `updatedAt`"},
      {R"({"name":"n"})", "missing field `id`"},
      {"{" + base + R"(,"updatedAt":5})", "invalid type: integer `5`, expected a string"},
      // A wrong type is reported before a missing field.
      {R"({"agents":"a"})", "invalid type: string \"a\", expected a sequence"},
      {"{" + base + R"(,"updatedAt":"","files":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"updatedAt":"","files":[{"name":"f","path":"p"}]})",
       "missing field `size`"},
      {"{" + base + R"(,"updatedAt":"","files":[{"name":"f","path":"p","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = skill_view_from_json(parse(c.json));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.cause);
  }
}

TEST(TaskPersonaReader, NeedsContentAndSkillIds) {
  auto ok = task_persona_from_json(parse(R"({"skillIds":["b","a"],"content":"x","more":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->content, "x");
  EXPECT_EQ(ok->skill_ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(task_persona_from_json(parse(R"({"content":"x"})")).error(),
            "missing field `skillIds`");
  EXPECT_EQ(task_persona_from_json(parse(R"("x")")).error(),
            "invalid type: string \"x\", expected struct TaskPersona");
  EXPECT_EQ(task_persona_from_json(parse(R"({"content":1,"skillIds":[]})")).error(),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace palimar::inject
