/*
 * Exercises the backups folder of a temporary home: listing its history, restoring a copy over its
 * original, and pruning old files. A backup is a file plus a record beside it, named after the
 * copy with ".meta.json" added. Listing works from the records, restoring needs both files, and
 * pruning treats each as a file of its own. Tests seed the folder by hand, after the TempHome
 * exists, and compare results and messages as exact text.
 */
#include "store/backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/json.h"
#include "common/time.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using common::dump_json;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Builds a record by plain concatenation with no JSON escaping, so a quote or backslash in an
// argument would change or break the text. The size is inserted without quotes, which makes the
// default a JSON number.
std::string meta(const std::string& name, const std::string& original, const std::string& created,
                 const std::string& size = "1") {
  return R"({"name": ")" + name + R"(", "original": ")" + original + R"(", "createdAt": ")" +
         created + R"(", "size": )" + size + "}";
}

// Sets the modification time explicitly, because files written back to back can end up with times
// too close to order reliably.
void set_age(const fs::path& p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(History, NoBackupsFolder) {
  TempHome home;
  // A folder that doesn't exist counts as an empty one: both calls still give a value to
  // dereference, not an error.
  EXPECT_EQ(dump_json(*list_history(std::nullopt)), "[]");
  EXPECT_EQ(dump_json(*cleanup_backups(3)), R"({"removed":0,"freed":0})");
}

TEST(History, ReadsOnlyCompleteRecords) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys are tolerated, but size must be a non-negative whole number, and a repeated key
  // or anything after the object spoils the record. The time is not checked here: "t" is accepted
  // as createdAt.
  const Case cases[] = {
      {meta("a.bak", "/x/a", "2025"), true},
      {R"({"name": "a", "original": "/x", "createdAt": "t", "size": 1, "extra": [1]})", true},
      {R"({"name": "a", "original": "/x", "createdAt": "t"})", false},
      {R"({"name": "a", "original": "/x", "createdAt": "t", "size": -1})", false},
      {R"({"name": "a", "original": "/x", "createdAt": "t", "size": 1.5})", false},
      {R"({"name": "a", "original": "/x", "createdAt": "t", "size": "1"})", false},
      {R"({"name": "a", "name": "b", "original": "/x", "createdAt": "t", "size": 1})", false},
      {meta("a.bak", "/x/a", "2025") + " {}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_history_meta(c.text).ok(), c.readable);
  }
}

TEST(History, NewestFirstAndLimits) {
  TempHome home;
  const fs::path dir = backups_dir();
  fs::create_directories(dir);
  // Writes more records than the largest limit of 200, so that the cap shows. Record 229 gets 229
  // / 60 = 3 minutes and 229 % 60 = 49 seconds. Sorting by name would put global-codex-99 first,
  // so the expected order can't come from the names. No .bak files are written, as listing doesn't
  // need the copies.
  for (int i = 0; i < 230; ++i) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-01-01T00:%02d:%02d.000+08:00", i / 60, i % 60);
    const std::string name = "global-codex-" + std::to_string(i) + ".bak";
    write_text(dir / (name + ".meta.json"), meta(name, "/x/AGENTS.md", created));
  }
  write_text(dir / "broken.bak.meta.json", "{");
  // Its createdAt "9" would sort above every "2025" text, so if a record without a size were let
  // in, it would take first place and fail the checks below.
  write_text(dir / "nosize.bak.meta.json", R"({"name": "n", "original": "/x", "createdAt": "9"})");
  fs::create_directories(dir / "folder.meta.json.d");

  OrderedJson all = *list_history(std::nullopt);
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["name"], "global-codex-229.bak");
  EXPECT_EQ(all[1]["name"], "global-codex-228.bak");
  // Comparing the dumped text also fixes the order of the keys, which a comparison by field would
  // miss.
  EXPECT_EQ(
      dump_json(all[0]),
      R"({"name":"global-codex-229.bak","original":"/x/AGENTS.md","createdAt":"2025-01-01T00:03:49.000+08:00","size":1})");
  // Limits are clamped rather than refused: 0 is raised to 1 and 1000 is cut to 200, while no
  // limit at all gave 50 above.
  EXPECT_EQ(list_history(0)->size(), 1u);
  EXPECT_EQ(list_history(1000)->size(), 200u);
}

// Gives each test a fresh home with an empty backups folder. The home is a member, so it is in
// place before SetUp asks for backups_dir().
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = backups_dir();
    fs::create_directories(dir_);
  }
  // Puts a copy and its record side by side, as a restore expects them, and returns the path of
  // the copy. The original's path goes into the record unescaped.
  fs::path copy_with_meta(const std::string& name, const std::string& content,
                          const std::string& original) {
    write_text(dir_ / name, content);
    write_text(dir_ / (name + ".meta.json"), meta(name, original, "2025-01-01T00:00:00.000+08:00"));
    return dir_ / name;
  }
  TempHome home_;
  fs::path dir_;
};

TEST_F(Restore, RefusesBadNamesMissingCopiesAndRecords) {
  fs::create_directories(dir_ / "folder.bak");
  write_text(dir_ / "plain.bak", "x");
  write_text(dir_ / "relative.bak", "x");
  write_text(dir_ / "relative.bak.meta.json", meta("relative.bak", "notes/a.md", "t"));
  // The cases follow the order of the checks: the name, the copy, its record, then the path in the
  // record. "a/b.bak" doesn't exist either, yet the complaint is about its name. Two dots are
  // refused anywhere, even in "x..bak", a folder doesn't count as a copy, and the recorded
  // original must not be relative.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.bak", "备份名不合法"},
      {"..", "备份名不合法"},
      {"x..bak", "备份名不合法"},
      {"a\\b", "备份名不合法"},
      {"c:x", "备份名不合法"},
      {"folder.bak", "备份文件不存在"},
      {"missing.bak", "备份文件不存在"},
      {"plain.bak", "该备份没有原始路径记录，无法自动还原"},
      {"relative.bak", "备份中的原始路径不合法"},
  };
  for (auto [name, text] : cases) {
    SCOPED_TRACE(name);
    Result<std::string> r = restore_history(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
}

TEST_F(Restore, NeedsManage) {
  const fs::path target = home_.path() / "work" / "AGENTS.md";
  copy_with_meta("global-codex-1.bak", "old", target.string());
  // The other restores succeed without touching this permission, so a fresh home has it granted.
  // Here the copy and record are valid, which leaves the permission as the sole reason to refuse.
  ASSERT_TRUE(set_permission("manage", false).ok());
  Result<std::string> r = restore_history("global-codex-1.bak");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Restore, MissingOriginalIsCreatedWithoutARestoreCopy) {
  const fs::path target = home_.path() / "deep" / "er" / "AGENTS.md";
  copy_with_meta("global-codex-1.bak", "old text", target.string());
  Result<std::string> r = restore_history("global-codex-1.bak");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "已还原 " + target.string());
  EXPECT_EQ(read_text(target), "old text");
  EXPECT_TRUE(fs::exists(dir_ / "global-codex-1.bak"));
  // With no file at the target there was nothing to save first, so the history still holds just
  // the seeded record. The missing parent folders were created on the way.
  EXPECT_EQ(list_history(std::nullopt)->size(), 1u);
}

// A dotfiles-linked instruction file stays a link; the restored text lands in the file
// it leads to, as injection writes it.
TEST_F(Restore, WritesThroughALinkedOriginal) {
  const fs::path real = home_.path() / "dotfiles" / "CLAUDE.md";
  const fs::path link = home_.path() / ".claude" / "CLAUDE.md";
  write_text(real, "current");
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  copy_with_meta("global-claude-1.bak", "old", link.string());
  Result<std::string> r = restore_history("global-claude-1.bak");
  ASSERT_TRUE(r.ok()) << r.error();
  // symlink_status looks at the link itself, where status would follow it and report a regular
  // file. A restore that renamed a new file over the link would fail here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(read_text(real), "old");
}

TEST_F(Restore, TwiceInARowSavesWhatTheFirstWrote) {
  const fs::path target = home_.path() / "AGENTS.md";
  write_text(target, "current");
  copy_with_meta("global-codex-1.bak", "old", target.string());
  ASSERT_TRUE(restore_history("global-codex-1.bak").ok());
  EXPECT_EQ(read_text(target), "old");
  ASSERT_TRUE(restore_history("global-codex-1.bak").ok());

  OrderedJson history = *list_history(std::nullopt);
  // One seeded record plus one for each restore. The two restores run within moments of each
  // other, so their copies need distinct names; a shared name would overwrite "current" and leave
  // two entries.
  ASSERT_EQ(history.size(), 3u);
  std::vector<std::string> restore_contents;
  for (const auto& e : history) {
    const std::string name = e["name"];
    if (!name.starts_with("restore-")) continue;
    EXPECT_EQ(e["original"], target.string());
    EXPECT_EQ(backup_group_key(name), "restore");
    restore_contents.push_back(read_text(dir_ / name));
  }
  // Sorted so that the check doesn't depend on the order in which the two copies are listed.
  std::sort(restore_contents.begin(), restore_contents.end());
  EXPECT_EQ(restore_contents, (std::vector<std::string>{"current", "old"}));
}

TEST(Prune, GroupKeys) {
  // The key is the name without its last two dash-separated parts, whatever those contain: "a-b-c"
  // gives "a". Cutting from the right keeps the dashes inside "global-claude-code". A name with
  // fewer than two dashes is its own group, and a record falls into the same group as its copy.
  const std::pair<const char*, const char*> cases[] = {
      {"ledger-20250101-101010.123.jsonl.bak", "ledger"},
      {"global-claude-code-20250101-101010.123.bak", "global-claude-code"},
      {"restore-20250101-101010.123.bak.meta.json", "restore"},
      {"notes.txt", "notes.txt"},
      {"a-b", "a-b"},
      {"a-b-c", "a"},
  };
  for (auto [name, key] : cases) EXPECT_EQ(backup_group_key(name), key) << name;
}

TEST(Prune, KeepsTheNewestOfEachGroup) {
  TempHome home;
  const fs::path dir = backups_dir();
  fs::create_directories(dir);
  write_text(dir / "ledger-20250101-000001.000.jsonl.bak", "aaaa");
  write_text(dir / "ledger-20250101-000002.000.jsonl.bak", "bb");
  write_text(dir / "ledger-20250101-000003.000.jsonl.bak", "c");
  set_age(dir / "ledger-20250101-000001.000.jsonl.bak", 300);
  set_age(dir / "ledger-20250101-000002.000.jsonl.bak", 200);
  set_age(dir / "ledger-20250101-000003.000.jsonl.bak", 100);
  write_text(dir / "restore-20250101-000001.000.bak", "x");
  write_text(dir / "restore-20250101-000001.000.bak.meta.json", "{}");
  write_text(dir / "restore-20250101-000002.000.bak", "y");
  write_text(dir / "restore-20250101-000002.000.bak.meta.json", "{}");
  set_age(dir / "restore-20250101-000001.000.bak", 400);
  set_age(dir / "restore-20250101-000001.000.bak.meta.json", 300);
  set_age(dir / "restore-20250101-000002.000.bak", 200);
  // This record is the youngest file in the restore group, so it is the one that survives, even
  // though its own copy is removed.
  set_age(dir / "restore-20250101-000002.000.bak.meta.json", 10);
  write_text(dir / "notes.txt", "keep me");
  fs::create_directories(dir / "skill-x-20250101-000001.000");
  write_text(dir / "skill-x-20250101-000001.000" / "f", "in folder");

  // Asking to keep 0 still keeps one file per group. Two ledger files go (4 + 2 bytes) and three
  // restore files (1 + 2 + 1), which makes 5 files and 10 bytes. The lone notes.txt is the newest
  // of its group, and the folder is left alone.
  OrderedJson r = *cleanup_backups(0);
  EXPECT_EQ(dump_json(r), R"({"removed":5,"freed":10})");
  EXPECT_TRUE(fs::exists(dir / "ledger-20250101-000003.000.jsonl.bak"));
  EXPECT_FALSE(fs::exists(dir / "ledger-20250101-000002.000.jsonl.bak"));
  EXPECT_TRUE(fs::exists(dir / "restore-20250101-000002.000.bak.meta.json"));
  EXPECT_FALSE(fs::exists(dir / "restore-20250101-000002.000.bak"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "skill-x-20250101-000001.000" / "f"));
}

TEST(Prune, WriteBackupMetaRecordsTheCopy) {
  TempHome home;
  const fs::path dir = backups_dir();
  fs::create_directories(dir);
  write_text(dir / "global-codex-1.bak", "12345");
  write_backup_meta("/home/u/.codex/AGENTS.md", dir / "global-codex-1.bak");
  Result<HistoryEntry> e = read_history_meta(read_text(dir / "global-codex-1.bak.meta.json"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->name, "global-codex-1.bak");
  EXPECT_EQ(e->original, "/home/u/.codex/AGENTS.md");
  // The size is that of the copy's five characters; the original path is never created by this
  // test.
  EXPECT_EQ(e->size, 5u);
  EXPECT_TRUE(common::parse_rfc3339(e->created_at).has_value()) << e->created_at;
  // Index 19 comes right after "YYYY-MM-DDTHH:MM:SS", so a dot there means that a fraction of a
  // second follows.
  EXPECT_EQ(e->created_at[19], '.') << "milliseconds: " << e->created_at;
  EXPECT_TRUE(read_text(dir / "global-codex-1.bak.meta.json").starts_with("{\n  \"name\": "));
}

}  // namespace
}  // namespace palimar::store
