#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "common/time.h"
#include "inject/backups.h"
#include "inject/injection_records.h"
#include "inject_fixture.h"
#include "store/config.h"
#include "store/paths.h"
#include "support/scoped_clock.h"

namespace palimar::inject::testing {

namespace {

std::vector<std::string> backup_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(InjectTest, BackupPruningKeepsNewestOfItsOwnGroupOnly) {
  const fs::path backups = data() / "injected" / "backups";
  // Six older backups of Demo's AGENTS.md, one of a project whose name extends Demo's prefix,
  // and a stray file that merely starts with the prefix.
  for (int i = 0; i < 6; ++i) {
    const fs::path p = backups / ("Demo-AGENTS.md-20250101-00000" + std::to_string(i) + ".000.bak");
    write(p, "old");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  write(backups / "Demo-AGENTS.md-notes.bak", "mine");
  write(backups / "Demo-AGENTS.md-x-AGENTS.md-20250101-000000.000.bak", "other project");
  write(project_dir_ / "AGENTS.md", "Intro\n");
  auto made = backup_instruction_file("Demo", project_dir_ / "AGENTS.md");
  ASSERT_TRUE(made.ok() && made->has_value());
  const auto names = backup_names(backups);
  size_t group = 0;
  for (const auto& n : names)
    if (n.starts_with("Demo-AGENTS.md-2")) ++group;
  EXPECT_EQ(group, 5u);
  EXPECT_TRUE(std::count(names.begin(), names.end(), fs::path(**made).filename().string()));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "Demo-AGENTS.md-notes.bak"));
  EXPECT_TRUE(
      std::count(names.begin(), names.end(), "Demo-AGENTS.md-x-AGENTS.md-20250101-000000.000.bak"));
  EXPECT_FALSE(std::count(names.begin(), names.end(), "Demo-AGENTS.md-20250101-000000.000.bak"));
}

TEST_F(InjectTest, BackupNamesStayInsideTheBackupsFolder) {
  write(project_dir_ / "AGENTS.md", "x");
  auto made = backup_instruction_file("../../evil/name", project_dir_ / "AGENTS.md");
  ASSERT_TRUE(made.ok() && made->has_value());
  EXPECT_EQ(fs::path(**made).parent_path(), store::backups_dir());
  EXPECT_TRUE(fs::path(**made).filename().string().starts_with(".._.._evil_name-AGENTS.md-"));
  auto missing = backup_instruction_file("Demo", project_dir_ / "missing.md");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(InjectTest, BackupNamesKeepTheProjectNameAsItIs) {
  write(project_dir_ / "AGENTS.md", "x");
  struct Case {
    std::string project;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"My App", "My App-AGENTS.md-"}, {"客户:项目 (v2)!", "客户:项目 (v2)!-AGENTS.md-"},
      {"a/b", "a_b-AGENTS.md-"},       {std::string("nul\0byte", 8), "nul_byte-AGENTS.md-"},
      {".", "_-AGENTS.md-"},           {"..", "__-AGENTS.md-"},
      {"...", "...-AGENTS.md-"},
  };
  for (const Case& c : cases) {
    auto made = backup_instruction_file(c.project, project_dir_ / "AGENTS.md");
    ASSERT_TRUE(made.ok() && made->has_value()) << c.prefix;
    EXPECT_EQ(fs::path(**made).parent_path(), store::backups_dir());
    EXPECT_TRUE(fs::path(**made).filename().string().starts_with(c.prefix)) << **made;
  }
  write(data() / "memo.md", "m");
  ASSERT_TRUE(move_to_backups(data() / "memo.md", "persona-unassigned-a/b c").ok());
  bool moved = false;
  for (const auto& e : fs::directory_iterator(store::backups_dir()))
    moved = moved || e.path().filename().string().starts_with("persona-unassigned-a_b c-");
  EXPECT_TRUE(moved);
}

// Backup names come from the injectable clock; two copies in one millisecond both stay,
// and both count in the file's pruning group.
TEST_F(InjectTest, BackupsInOneMillisecondAreKeptAndPrunedTogether) {
  palimar::testing::ScopedClock clock(std::chrono::system_clock::time_point{} +
                                      std::chrono::hours(24 * 20000));
  store::Config config = store::load_config();
  config.backup_keep = 2;
  ASSERT_TRUE(store::save_config(config).ok());
  write(project_dir_ / "AGENTS.md", "one");
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    auto b = backup_instruction_file("Demo", project_dir_ / "AGENTS.md");
    ASSERT_TRUE(b.ok() && b->has_value());
    made.push_back(fs::path(**b).filename().string());
  }
  const std::string stamp = common::format_local(clock->now(), common::kStampMillis);
  EXPECT_EQ(made[0], "Demo-AGENTS.md-" + stamp + ".bak");
  EXPECT_EQ(made[1], "Demo-AGENTS.md-" + stamp + "_1.bak");
  const auto names = backup_names(data() / "injected" / "backups");
  EXPECT_EQ(names.size(), 2u);  // the group was pruned to backupKeep
}

TEST_F(InjectTest, MoveToBackupsNeverReplacesAnEarlierMove) {
  write(data() / "a.txt", "1");
  write(data() / "b.txt", "2");
  ASSERT_TRUE(move_to_backups(data() / "a.txt", "same").ok());
  ASSERT_TRUE(move_to_backups(data() / "b.txt", "same").ok());
  size_t n = 0;
  for (const auto& name : backup_names(data() / "injected" / "backups"))
    if (name.starts_with("same-")) ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(move_to_backups(data() / "gone.txt", "x").error().starts_with("移动到备份失败："));
}

TEST_F(InjectTest, InjectionStoreRollsAtFiveHundred) {
  for (int i = 1; i <= 501; ++i)
    ASSERT_TRUE(
        append_injection_records(make_injection_record("a", "A", "f", "created", std::to_string(i)))
            .ok());
  auto list = load_injection_records();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().detail, "2");
  EXPECT_EQ(list.back().detail, "501");
}

TEST_F(InjectTest, DamagedInjectionStoreIsSetAsideBeforeRewrite) {
  const fs::path store = injections_file_path();
  write(store, "[{\"agentId\": \"a\"} oops");
  EXPECT_TRUE(load_injection_records().empty());
  ASSERT_TRUE(append_injection_records(make_injection_record("b", "B", "f", "created", "d")).ok());
  EXPECT_EQ(load_injection_records().size(), 1u);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(store.parent_path()))
    if (e.path().filename().string().starts_with("injections.json.broken-"))
      kept = read(e.path()) == "[{\"agentId\": \"a\"} oops";
  EXPECT_TRUE(kept);
  // An empty store is not "damaged": nothing is set aside.
  fs::remove_all(store.parent_path());
  write(store, "");
  ASSERT_TRUE(append_injection_records(make_injection_record("c", "C", "f", "created", "d")).ok());
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(store.parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(InjectTest, RecordsSerialiseCompactlyInFieldOrder) {
  InjectionRecord r{"a", "A", "/f", "created", "新建文件", "t"};
  EXPECT_EQ(serialize_injection_records({r, r}),
            "[{\"agentId\":\"a\",\"agentName\":\"A\",\"file\":\"/"
            "f\",\"action\":\"created\",\"detail\":\"新建文件\","
            "\"timestamp\":\"t\"},{\"agentId\":\"a\",\"agentName\":\"A\",\"file\":\"/"
            "f\",\"action\":\"created\","
            "\"detail\":\"新建文件\",\"timestamp\":\"t\"}]");
}

}  // namespace palimar::inject::testing
