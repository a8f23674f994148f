#include <gtest/gtest.h>

#include "assistant/assistant_message.h"

namespace palimar::assistant {
namespace {

Json parse(std::string_view text) { return *common::parse_json(text); }

TEST(AssistantMessageReader, ReadsRoleAndContentAndIgnoresPageFields) {
  auto m = assistant_messages_from_json(parse(
      R"([{"role":"user","content":"hi","thinking":["x"],"elapsedMs":5},{"role":"assistant","content":""}])"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].role, "user");
  EXPECT_EQ((*m)[0].content, "hi");
  EXPECT_TRUE((*m)[0].attachments.empty());
  EXPECT_EQ((*m)[1].role, "assistant");
}

TEST(AssistantMessageReader, ReadsAttachmentsAsLedgerAttachments) {
  auto m = assistant_messages_from_json(parse(
      R"([{"role":"user","content":"see","attachments":[{"name":"a.png","path":"/x/a.png","mime":"image/png","size":5,"kind":"image"}]}])"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ((*m)[0].attachments.size(), 1u);
  EXPECT_EQ((*m)[0].attachments[0].path, "/x/a.png");
  EXPECT_EQ((*m)[0].attachments[0].kind, "image");
  // The attachment reader's own refusal becomes the cause for the whole list.
  const Json bad = parse(R"([{"role":"user","content":"x","attachments":[{"size":-1}]}])");
  auto refused = assistant_messages_from_json(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), store::parse_attachments(bad[0]["attachments"]).error());
  EXPECT_FALSE(
      assistant_messages_from_json(parse(R"([{"role":"user","content":"x","attachments":null}])")));
}

TEST(AssistantMessageReader, RefusesTheWholeListForOneBadMessage) {
  struct Case {
    const char* json;
    const char* cause;
  };
  const Case cases[] = {
      {R"({"role":"user"})", "invalid type: map, expected a sequence"},
      {R"([{"role":"user","content":"a"},{"content":"b"}])", "missing field `role`"},
      {R"([{"role":1,"content":"b"}])", "invalid type: integer `1`, expected a string"},
      {R"(["hi"])", "invalid type: string \"hi\", expected struct AssistantMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = assistant_messages_from_json(parse(c.json));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.cause);
  }
}

}  // namespace
}  // namespace palimar::assistant
