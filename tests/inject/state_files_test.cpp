// The injection state files (task personas, pools, injection records): what survives a
// repeated key, a file that cannot be read and a target that cannot be merged.

#include <gtest/gtest.h>

#include <functional>

#include "common/json.h"
#include "inject/injection_records.h"
#include "inject/persona_pools.h"
#include "inject/task_personas.h"
#include "inject_fixture.h"
#include "support/unreadable_file.h"

namespace palimar::inject::testing {

TEST_F(InjectTest, ARepeatedTodoIdKeepsEveryPersonaWithTheLaterValue) {
  write(task_personas_file_path(),
        R"({"t1": {"content": "old", "skillIds": []},
            "t2": {"content": "two", "skillIds": ["s"]},
            "t1": {"content": "new", "skillIds": ["a"]}})");
  EXPECT_EQ(task_persona_for_todo("t1"), (TaskPersona{"new", {"a"}}));
  EXPECT_EQ(task_persona_for_todo("t2"), (TaskPersona{"two", {"s"}}));

  // A save keeps the others and writes each id once.
  ASSERT_TRUE(store_task_persona("t3", {"three", {}}).ok());
  const auto map = load_task_personas();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("t1").content, "new");
  EXPECT_EQ(map.at("t2").content, "two");
  EXPECT_TRUE(common::parse_json(read(task_personas_file_path())).ok());
  for (const auto& e : fs::directory_iterator(data()))
    EXPECT_FALSE(e.path().filename().string().starts_with("task-personas.json.broken-"));
}

TEST_F(InjectTest, RepeatedKeysElsewhereAreStillRefused) {
  // Inside one persona the reader stays strict: the file is damaged.
  write(task_personas_file_path(),
        R"({"t1": {"content": "a", "content": "b", "skillIds": []},
            "t2": {"content": "x", "skillIds": []}})");
  EXPECT_TRUE(load_task_personas().empty());
  // Other state files keep refusing a repeated top-level key.
  write(pools_file_path(), R"({"pools": [], "pools": [{"id": "p", "name": "P"}]})");
  EXPECT_TRUE(load_persona_pools().empty());
}

// Each writer rewrites its file whole; one it cannot read must stay as it is, byte for
// byte, and the write must be refused with a sentence naming the file.
TEST_F(InjectTest, AStateFileThatCannotBeReadIsNeverRewritten) {
  struct Case {
    const char* name;
    fs::path file;
    std::string held;
    std::function<std::string()> write;  // the error, or "" on success
  };
  auto docs = create_pool("Docs");
  ASSERT_TRUE(docs.ok());
  const std::string docs_id = docs->id;
  const std::vector<Case> cases = {
      // An editor's save cannot tell whether an agent changed a file it cannot read.
      {"pool document saved over a base", pool_dir_path(docs_id) / "notes.md", "agent's notes\n",
       [&docs_id] {
         auto r = save_pool_persona_file(docs_id, "notes.md", "mine\n", std::string("old\n"));
         return r ? std::string() : r.error();
       }},
      {"task personas", task_personas_file_path(), R"({"t1": {"content": "keep", "skillIds": []}})",
       [] {
         auto r = store_task_persona("t2", {"x", {}});
         return r ? std::string() : r.error();
       }},
      {"injection records", injections_file_path(),
       R"([{"agentId":"a","agentName":"A","file":"f","action":"created","detail":"d","timestamp":"t"}])",
       [] {
         Status r = append_injection_records(make_injection_record("b", "B", "f", "created", ""));
         return r ? std::string() : r.error();
       }},
      {"pools", pools_file_path(), R"({"pools": [{"id": "p1", "name": "Kept", "agents": []}]})",
       [] {
         auto r = create_pool("New");
         return r ? std::string() : r.error();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file, c.held);
    const size_t entries_before =
        std::distance(fs::directory_iterator(c.file.parent_path()), fs::directory_iterator());
    std::string error;
    {
      palimar::testing::UnreadableFile unreadable(c.file);
      if (!unreadable.active()) GTEST_SKIP() << "this process can read any file";
      error = c.write();
    }
    EXPECT_NE(error.find("无法读取 " + c.file.string()), std::string::npos) << error;
    EXPECT_EQ(read(c.file), c.held);
    EXPECT_EQ(std::distance(fs::directory_iterator(c.file.parent_path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(entries_before))
        << "nothing set aside or written beside it";
  }
}

TEST_F(InjectTest, APoolMoveThatCannotMergeTheMemoryFilesChangesNothing) {
  auto a = create_pool("A");
  auto b = create_pool("B");
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", a->id).ok());
  const fs::path mem_a = pool_dir_path(a->id) / "agent-claude-code.md";
  const fs::path mem_b = pool_dir_path(b->id) / "agent-claude-code.md";
  write(mem_a, "A text\n");
  const auto pools_before = read(pools_file_path());

  // Bytes that are not UTF-8 in the target: a merge would replace them.
  write(mem_b, "B \xff\xfe text\n");
  auto refused = assign_agent_pool(writer_.host(), "claude-code", b->id);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(mem_b.string()), std::string::npos) << refused.error();
  EXPECT_EQ(read(mem_a), "A text\n");
  EXPECT_EQ(read(mem_b), "B \xff\xfe text\n");
  EXPECT_EQ(read(pools_file_path()), pools_before);

  // A target that cannot be read at all.
  write(mem_b, "B text\n");
  {
    palimar::testing::UnreadableFile unreadable(mem_b);
    if (!unreadable.active()) GTEST_SKIP() << "this process can read any file";
    EXPECT_FALSE(assign_agent_pool(writer_.host(), "claude-code", b->id).ok());
  }
  EXPECT_EQ(read(mem_a), "A text\n");
  EXPECT_EQ(read(mem_b), "B text\n");
  EXPECT_EQ(load_persona_pools()[0].agents, (std::vector<std::string>{"claude-code"}));
}

}  // namespace palimar::inject::testing
