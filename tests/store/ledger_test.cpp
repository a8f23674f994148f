/*
 * Exercises the ledger store through its public functions, with real files in a temporary home.
 * Most tests write raw bytes to the ledger, call an append, read, delete or rewrite, then compare
 * the bytes on disk or the ids that a read gives. The parsed list, the snapshot slot and the
 * change counter live in the store and not in the fixture, so tests compare the counter with a
 * value taken earlier. Later tests play a second writer whose handle still points at a file that a
 * rewrite has replaced. The last one checks a large read against a plain loop.
 */
#include "store/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "store/paths.h"
#include "store/snapshot_cache.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// SetUp asks for the data folder up front because an append does not create it: with the folder
// gone, append_ledger_entry fails.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.data_dir(); }

  static void put(const std::string& text) { write_text(ledger_path(), text); }
  static std::string content() { return read_text(ledger_path()); }
  // Gives the ids in file order. Each call is a real read_ledger(), so it also renews the idle
  // hold and can move late lines over from a replaced file.
  static std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : *read_ledger()) out.push_back(e.id);
    return out;
  }
  // The error_code form of the iterator yields an empty range when the folder does not exist, so
  // "no folder" and "no backups" both come out as an empty list instead of an exception.
  static std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(backups_dir(), ec)) out.push_back(d.path());
    return out;
  }

  testing::TempHome home_;
};

// Pins the exact bytes of a record: keys in sorted order, empty fields written out, non-ASCII text
// left unescaped, and one LF at the end.
TEST_F(LedgerTest, AppendWritesOneSortedLineAndAnswersTheId) {
  LedgerEntry e;
  // An id of blanks counts as missing, so the append makes one of 16 hex digits and returns it.
  e.id = "  ";
  e.summary = "做了";
  auto id = append_ledger_entry(e);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{16}"))) << *id;
  EXPECT_EQ(e.id, "  ");  // the caller's entry is not changed
  EXPECT_EQ(content(),
            R"({"agent":"","attachments":[],"changeScale":null,"content":"","dependsOn":[],)"
            R"("filesTouched":[],"id":")" +
                *id +
                R"(","kind":"agent_record","message":"","nextStep":"","project":"","source":"",)"
                R"("status":"","summary":"做了","timestamp":"","todoId":"","versionTag":""})"
                "\n");

  // One visible character is enough for an id to be kept, and it is stored with its leading space,
  // not trimmed.
  e.id = " x";
  e.kind = "todo";
  EXPECT_EQ(*append_ledger_entry(e), " x");
  const auto list = read_ledger();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, " x");
  EXPECT_EQ((*list)[1].kind, "todo");
}

// Waiters compare counter values, so one append must count as exactly one change. The cached
// snapshot was built from the old ledger and has to go with it.
TEST_F(LedgerTest, AppendBumpsTheCounterAndEmptiesTheSnapshotCache) {
  store_snapshot_cache(OrderedJson::object(), std::chrono::steady_clock::now());
  const uint64_t before = change_counter();
  ASSERT_TRUE(append_ledger_entry(LedgerEntry{}).ok());
  EXPECT_EQ(change_counter(), before + 1);
  EXPECT_FALSE(read_snapshot_cache());
}

TEST_F(LedgerTest, ALineFromElsewhereIsAppendedAsItIsOnALineOfItsOwn) {
  put("{\"id\":\"a\"}");  // an agent's last line without its LF
  const uint64_t before = change_counter();
  // The key order b, a survives because the line is written as text; append_ledger_entry would
  // have sorted the keys.
  ASSERT_TRUE(append_ledger_line(R"({"b":1,"a":2})").ok());
  EXPECT_EQ(content(), "{\"id\":\"a\"}\n{\"b\":1,\"a\":2}\n");
  EXPECT_EQ(change_counter(), before + 1);
  // Text with an LF inside would become two ledger lines, so it is refused before anything is
  // written.
  auto refused = append_ledger_line("{}\n{}");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(content(), "{\"id\":\"a\"}\n{\"b\":1,\"a\":2}\n");
}

TEST_F(LedgerTest, AppendWithoutDataFolderFails) {
  // The append must report the missing folder and not bring it back; the error is a fixed prefix
  // followed by the system's message.
  fs::remove_all(data_dir());
  auto r = append_ledger_entry(LedgerEntry{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法打开账本：No such file or directory");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(LedgerTest, NewIdsStayUniqueWhenTheClockRepeatsOrStepsBack) {
  // With the wall clock standing still, three appends in a row see the same time, so time alone
  // cannot keep their ids apart.
  testing::ScopedClock clock(common::from_unix_millis(1'740'792'600'123));
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(*append_ledger_entry(LedgerEntry{}));
  clock->set_wall(common::from_unix_millis(1'700'000'000'000));
  got.push_back(*append_ledger_entry(LedgerEntry{}));
  // A time before 1970 is negative in Unix milliseconds; the id must still come out 16 characters
  // wide and unused.
  clock->set_wall(common::SystemTime{} - std::chrono::hours(24));  // before 1970
  got.push_back(*append_ledger_entry(LedgerEntry{}));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
  EXPECT_EQ(ids(), got);
  for (const auto& id : got) EXPECT_EQ(id.size(), 16u) << id;
}

TEST_F(LedgerTest, ReadHandlesByteOrderMarksLineEndsAndUnreadableLines) {
  // Ten lines that give six entries. The two blank ones, "not json" and the one with a null
  // summary drop out; marks and surrounding blanks are stripped before parsing, and the last line
  // counts without its LF.
  put("\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\"}\r\n"
      "\n"
      "   \r\n"
      "not json\n"
      "  {\"id\":\"b\",\"type\":\"todo\"}  \r\n"
      "\xEF\xBB\xBF{\"id\":\"c\"}\n"
      "{\"id\":\"d\",\"summary\":null}\n"
      "{}\n"
      "{\"id\":\"  \"}\n"
      "{\"id\":\"e\"}");
  const auto list = read_ledger();
  std::vector<std::string> kinds;
  for (const auto& e : *list) kinds.push_back(e.kind);
  // The first four ids and the last are fixed. The fifth belongs to the line whose id is only
  // blanks, which gets a derived id like a line with none; only its length is checked, below.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "5477a4babbc26733", ids()[4], "e"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"agent_record", "todo", "agent_record", "agent_record",
                                             "agent_record", "agent_record"}));
  EXPECT_EQ(ids()[4].size(), 16u);
}

// A legacy id depends on the line's text and on how many identical lines came before it, so the
// first {} reads as 5477a4babbc26733 and the second as 65353502ce980ffc.
TEST_F(LedgerTest, IdenticalIdlessLinesGetDistinctLegacyIds) {
  put("{}\n{}\n");
  EXPECT_EQ(ids(), (std::vector<std::string>{"5477a4babbc26733", "65353502ce980ffc"}));
}

TEST_F(LedgerTest, ReadOfMissingFileIsEmptyAndABadByteHidesOnlyItsLine) {
  EXPECT_TRUE(read_ledger()->empty());
  // Bad UTF-8 inside a summary, inside an id and in front of the brace each costs just the line it
  // is on; a and c around them still read.
  put("{\"id\":\"a\"}\n{\"id\":\"bad\",\"summary\":\"\xFF\"}\n{\"id\":\"x\xC3\"}\n"
      "\xFE{\"id\":\"bad2\"}\n{\"id\":\"c\"}");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(LedgerTest, CachedReadSharesTheListUntilTheFileChanges) {
  put("{\"id\":\"a\"}\n");
  const auto first = read_ledger();
  // Equal pointers prove that the second read parsed nothing and handed out the same list.
  EXPECT_EQ(read_ledger().get(), first.get());
  ASSERT_TRUE(append_ledger_entry(LedgerEntry{}).ok());
  const auto second = read_ledger();
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->size(), 2u);
  EXPECT_EQ(first->size(), 1u);  // handed-out lists never change
}

TEST_F(LedgerTest, AnIdleLedgerIsLetGoAndReadAgainAsItWas) {
  testing::ScopedClock clock;
  put("{\"id\":\"a\",\"summary\":\"one\"}\n{\"summary\":\"no id\"}\nnot json\n{\"id\":\"c\"}\n");
  LedgerList first = read_ledger();
  const std::vector<LedgerEntry> before = *first;
  ASSERT_EQ(before.size(), 3u);
  // The weak pointer watches the list without keeping it alive. Once the test drops its own
  // reference, expired() tells whether the store still holds the list.
  std::weak_ptr<const std::vector<LedgerEntry>> parsed = first;
  first.reset();

  // Every read renews the hold, also one that nobody keeps.
  clock->advance(std::chrono::seconds(4));
  // Four seconds is less than the hold. The read that follows starts the hold anew, so the second
  // check, at eight seconds, again sees only four seconds of idleness.
  EXPECT_FALSE(release_idle_ledger());
  EXPECT_EQ(read_ledger().get(), parsed.lock().get());
  clock->advance(std::chrono::seconds(4));
  EXPECT_FALSE(release_idle_ledger());
  EXPECT_FALSE(parsed.expired());

  // Past the hold: the list and a snapshot as old go; a fresh snapshot stays.
  store_snapshot_cache(OrderedJson{{"old", true}}, clock->steady_now());
  clock->advance(kLedgerIdleHold + std::chrono::seconds(1));
  EXPECT_TRUE(release_idle_ledger());
  EXPECT_TRUE(parsed.expired());
  EXPECT_FALSE(read_snapshot_cache());
  // The line without an id must get the same derived id after the second parse, or an id shown
  // earlier would stop working.
  EXPECT_EQ(*read_ledger(), before);  // the same entries, legacy id included

  // A list a caller still holds is handed out again instead of parsed a second time.
  const LedgerList held = read_ledger();
  // Advancing by exactly the hold is enough for a release; it need not be exceeded.
  clock->advance(kLedgerIdleHold);
  store_snapshot_cache(OrderedJson{{"fresh", true}}, clock->steady_now());
  EXPECT_TRUE(release_idle_ledger());
  EXPECT_EQ(read_snapshot_cache()->snapshot, (OrderedJson{{"fresh", true}}));
  // The store gave up its own reference, yet the list lives on through held, and the next read
  // finds it again instead of building a second copy.
  EXPECT_EQ(read_ledger().get(), held.get());
  EXPECT_FALSE(release_idle_ledger());  // that read holds it again

  // Letting go never hides a later change.
  ASSERT_TRUE(append_ledger_entry(LedgerEntry{.id = "d"}).ok());
  clock->advance(kLedgerIdleHold);
  (void)release_idle_ledger();
  // held is still alive here with the old three entries, so this shows that a surviving list is
  // not reused once the file has changed.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", before[1].id, "c", "d"}));
}

// The store's own thread does it, with nothing calling in.
TEST_F(LedgerTest, TheParsedLedgerGoesByItselfOnceReadsStop) {
  put("{\"id\":\"a\"}\n");
  // Only a weak pointer is kept, so after this statement the store alone decides how long the list
  // lives.
  std::weak_ptr<const std::vector<LedgerEntry>> parsed = read_ledger();
  ASSERT_FALSE(parsed.expired());
  // This test runs on real time, since the store's thread has to act without a call. Four holds is
  // only the ceiling; the loop ends as soon as the list is gone.
  const auto limit = std::chrono::steady_clock::now() + kLedgerIdleHold * 4;
  while (!parsed.expired() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(parsed.expired());
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
}

// The cached list is matched to the file by its times and size, not by its content, so a change
// that leaves these alike goes unnoticed until the cache is dropped.
TEST_F(LedgerTest, ChangeKeepingTimeAndSizeIsNotSeenUntilOurNextWrite) {
  put("{\"id\":\"a\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(ledger_path().c_str(), &st), 0);
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  // One letter for another keeps the size the same, and utimensat below puts the old times back,
  // so nothing but the content differs.
  put("{\"id\":\"b\"}\n");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, ledger_path().c_str(), times, 0), 0);
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  invalidate_ledger_cache();
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
}

// One row of the table: put `before`, delete `id`, compare the file with `after`. An empty `after`
// without `missing` means that the ledger must end up empty.
struct DeleteCase {
  const char* name;
  std::string before;
  std::string id;
  std::string after;  // empty with `missing`: the file must be unchanged
  bool missing = false;
};

TEST_F(LedgerTest, DeleteCases) {
  // The blanks in front and the tab behind would vanish if a rewrite trimmed the lines it cannot
  // read.
  const std::string kUnreadable = "  not an entry {\t";
  // A rewrite drops blank lines and the CR before an LF, and gives the last line its LF, but
  // leaves other blanks around a line alone. For the two {} rows either id leaves one {}, which
  // from then on reads as the first of its kind.
  const DeleteCase cases[] = {
      {"only line", "{\"id\":\"a\"}\n", "a", ""},
      {"first of two with one id", "{\"id\":\"a\",\"n\":1}\n{\"id\":\"a\",\"n\":2}\n", "a",
       "{\"id\":\"a\",\"n\":2}\n"},
      {"second identical id-less line", "{}\n{}\n", "65353502ce980ffc", "{}\n"},
      {"first identical id-less line", "{}\n{}\n", "5477a4babbc26733", "{}\n"},
      {"blank lines and CR LF go, unreadable kept byte for byte",
       "{\"id\":\"a\"}\r\n\r\n   \n" + kUnreadable +
           "\r\n{\"id\":\"b\"}\r\n \t{\"id\":\"c\"} \n{\"id\":\"d\"}",
       "b", "{\"id\":\"a\"}\n" + kUnreadable + "\n \t{\"id\":\"c\"} \n{\"id\":\"d\"}\n"},
      {"line behind byte-order marks is kept and cannot be deleted",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\"}\n{\"id\":\"b\"}\n", "a", "", true},
      {"first line behind marks stays when another goes",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\"}\n{\"id\":\"b\"}\n", "b",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\"}\n"},
      {"id is compared untrimmed", "{\"id\":\"a\"}\n", " a", "", true},
      {"no such id", "{\"id\":\"a\"}\n\n", "zz", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.before);
    auto r = delete_ledger_entry(c.id);
    if (c.missing) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "记录不存在");
      // A failed delete must not tidy the file either: the blank line in the "no such id" row is
      // still there.
      EXPECT_EQ(content(), c.before);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->id, c.id);
      EXPECT_EQ(r->kind, "agent_record");
      EXPECT_EQ(content(), c.after);
    }
  }
}

TEST_F(LedgerTest, LegacyIdsAgreeBetweenReadAndRewriteBehindAByteOrderMark) {
  // The reader sees three "{}" entries; the rewrite cannot touch the first but must
  // still count it, or deleting the second by its shown id would remove the third.
  put("\xEF\xBB\xBF{}\n{}\n{\"summary\":\"x\"}\n{}\n");
  const auto shown = ids();
  ASSERT_EQ(shown.size(), 4u);
  auto r = delete_ledger_entry(shown[1]);
  ASSERT_TRUE(r.ok()) << r.error();
  // The remaining {} lines look alike, so the line with summary x serves as the marker: the {}
  // just before it is gone and the one after it stays.
  EXPECT_EQ(content(), "\xEF\xBB\xBF{}\n{\"summary\":\"x\"}\n{}\n");
}

TEST_F(LedgerTest, ReplaceKeepsEveryOtherKeyOfTheLine) {
  put(R"({"zeta":{"b":1,"a":2},"summary":"old","type":"todo","trusted":false} )"
      "\n"
      R"({ "id" : "keep",  "x": [1, 2.50] })"
      "\n");
  // The decider gets both the entry and the parsed line. A default LineDecision keeps the line as
  // it is.
  auto changed = rewrite_ledger([](const LedgerEntry& e, const Json& line) {
    if (e.summary != "old") return LineDecision{};
    // The change starts from a copy of the parsed line, not from the entry, so keys such as zeta
    // and trusted are carried along.
    Json updated = line;
    updated["summary"] = "新";
    return LineDecision{LineAction::kReplace, updated};
  });
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_TRUE(*changed);
  // A replaced line is written anew, with sorted keys down into zeta and without its trailing
  // space. A kept line is not written anew, so its odd spacing and the number 2.50 stay as they
  // were.
  EXPECT_EQ(content(), R"({"summary":"新","trusted":false,"type":"todo","zeta":{"a":2,"b":1}})"
                       "\n"
                       R"({ "id" : "keep",  "x": [1, 2.50] })"
                       "\n");
}

TEST_F(LedgerTest, RewriteBacksUpTheOldFileOnlyWhenSomethingChanged) {
  // With the default options a rewrite only uses a backups folder that is already there, so the
  // test makes one.
  fs::create_directories(backups_dir());
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  // A delete that matches nothing leaves the ledger unchanged and therefore makes no backup.
  ASSERT_FALSE(delete_ledger_entry("zz").ok());
  EXPECT_TRUE(backups().empty());
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  const auto made = backups();
  ASSERT_EQ(made.size(), 1u);
  // The default stamp has milliseconds; the purge stamp in a later test stops at seconds.
  EXPECT_TRUE(std::regex_match(made[0].filename().string(),
                               std::regex(R"(ledger-\d{8}-\d{6}\.\d{3}\.jsonl\.bak)")));
  EXPECT_EQ(read_text(made[0]), "{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  EXPECT_FALSE(fs::exists(ledger_path().string() + ".tmp"));
}

// A missing backups folder means that the backup is skipped, not that the delete fails.
TEST_F(LedgerTest, RewriteWithoutBackupsFolderStillWrites) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n");
  EXPECT_FALSE(fs::exists(backups_dir()));
}

TEST_F(LedgerTest, PurgeModeCreatesBackupsFolderAndUsesSecondStamps) {
  put("{\"id\":\"a\",\"project\":\"p\"}\n{\"id\":\"b\"}\n");
  // The first option sets the stamp in the backup's name, the second lets the rewrite create the
  // backups folder.
  RewriteOptions purge{common::kStampSeconds, true};
  auto drop_p = [](const LedgerEntry& e, const Json&) {
    return e.project == "p" ? LineDecision{LineAction::kDrop, {}} : LineDecision{};
  };
  ASSERT_TRUE(*rewrite_ledger(drop_p, purge));
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(std::regex_match(backups()[0].filename().string(),
                               std::regex(R"(ledger-\d{8}-\d{6}\.jsonl\.bak)")));
  fs::remove(ledger_path());
  // In this mode a missing ledger counts as "nothing changed"; with the default options the same
  // call is an error, as the next test shows.
  auto missing = rewrite_ledger(drop_p, purge);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
}

TEST_F(LedgerTest, RewriteOfMissingFileFailsAndLinesThatAreNotUtf8AreKeptByteForByte) {
  auto drop_all = [](const LedgerEntry&, const Json&) {
    return LineDecision{LineAction::kDrop, {}};
  };
  EXPECT_EQ(rewrite_ledger(drop_all).error(), "No such file or directory");
  // The byte C3 opens a two-byte sequence that the closing quote breaks off, so the line is not
  // valid UTF-8.
  const std::string bad = " {\"id\":\"bad\",\"summary\":\"\xC3\"}\t";
  const std::string behind_mark = "\xEF\xBB\xBF{\"summary\":\"\xFF\"}";
  put("{\"id\":\"a\"}\n" + bad + "\r\n" + behind_mark + "\n{\"id\":\"b\"}\n");
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  EXPECT_EQ(content(), bad + "\n" + behind_mark + "\n{\"id\":\"b\"}\n");
  // The text contains the id bad, but a line that cannot be read has no entry and so cannot be
  // deleted by its id.
  EXPECT_EQ(delete_ledger_entry("bad").error(), "记录不存在");
  // Even a decider that drops everything removes only the b line: its answer does not reach lines
  // that cannot be read.
  ASSERT_TRUE(rewrite_ledger(drop_all).ok());
  EXPECT_EQ(content(), bad + "\n" + behind_mark + "\n");
}

TEST_F(LedgerTest, FailedReplacementLeavesTheLedgerAsItWas) {
  const std::string before = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n";
  put(before);
  // A directory where the temporary file must go: the write cannot happen.
  fs::create_directories(ledger_path().string() + ".tmp");
  auto r = delete_ledger_entry("a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入账本失败：Is a directory");
  EXPECT_EQ(content(), before);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LedgerTest, RewriteKeepsTheFileMode) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  // A rewrite puts a new file in the ledger's place, so the mode has to be carried across. 0600 is
  // narrower than new files usually get, which makes a lost mode visible.
  fs::permissions(ledger_path(), fs::perms(0600));
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  EXPECT_EQ(fs::status(ledger_path()).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST_F(LedgerTest, WriteLedgerFileReplacesTheTextAndEmptiesTheCache) {
  put("{\"id\":\"a\"}\n");
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  {
    // The lock is held around the bare file write and released at the end of the block, before
    // ids() reads. Both texts have the same size, so the size could not reveal the change.
    auto guard = lock_ledger();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(write_ledger_file("{\"id\":\"b\"}\n").ok());
  }
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n");
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
}

// Another process appending while a rewrite runs: the decider appends without the lock,
// between the rewrite's read and its replacement of the file.
TEST_F(LedgerTest, LinesAppendedDuringARewriteAreCarriedOver) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}");  // no LF at the end
  int asked = 0;
  auto changed = rewrite_ledger([&](const LedgerEntry& e, const Json&) {
    // The first question comes after the ledger was read, so these bytes are missing from the text
    // being rewritten. The counter keeps the append to a single time.
    if (++asked == 1) {
      EXPECT_TRUE(common::append_file(ledger_path(),
                                      "\n{\"id\":\"late1\"}\n{\"id\":\"late2\"}\n{\"id\":\"part")
                      .ok());
    }
    return e.id == "a" ? LineDecision{LineAction::kDrop, {}} : LineDecision{};
  });
  ASSERT_TRUE(changed.ok()) << changed.error();
  // The unfinished line stays behind in the replaced file until it is complete.
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n\n{\"id\":\"late1\"}\n{\"id\":\"late2\"}\n");
}

TEST_F(LedgerTest, LinesWrittenIntoTheReplacedFileAreMovedAtTheNextWrite) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  // An agent that opened the ledger before the rewrite and writes after it.
  const int agent = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(agent, 0);
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  const std::string late = "{\"id\":\"late\"}\n";
  ASSERT_EQ(::write(agent, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  ::close(agent);
  LedgerEntry e;
  e.id = "ours";
  ASSERT_TRUE(append_ledger_entry(e).ok());
  // The late line comes before ours because an append first moves over what was left in replaced
  // files.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "late", "ours"}));
}

// An agent that writes a line in two pieces, with a rewrite of ours in the pause: the
// line must arrive whole, once, and nothing of it may be split off.
TEST_F(LedgerTest, ALineWrittenInTwoPiecesAcrossARewriteStaysWhole) {
  constexpr int kLines = 20;
  std::string seed;
  for (int i = 0; i < kLines; ++i) seed += "{\"id\":\"old-" + std::to_string(i) + "\"}\n";
  put(seed);
  std::vector<std::string> written;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "{\"id\":\"split-" + std::to_string(i) + "\",\"summary\":\"" +
                             std::string(200, 's') + "\"}\n";
    written.push_back(line);
    // The first half lands in the ledger before the delete and the second in the file the delete
    // replaced. A rewrite that carried the first half along would leave a broken line in the new
    // ledger and a torn one in the old.
    const size_t half = line.size() / 2;
    const int agent = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(agent, 0);
    ASSERT_EQ(::write(agent, line.data(), half), static_cast<ssize_t>(half));
    // Each round deletes a different seed line, so each one forces a rewrite and leaves another
    // replaced file behind.
    ASSERT_TRUE(delete_ledger_entry("old-" + std::to_string(i)).ok());
    ASSERT_EQ(::write(agent, line.data() + half, line.size() - half),
              static_cast<ssize_t>(line.size() - half));
    ::close(agent);
    // Our own appends between the agent's lines, which also move its late lines over.
    if (i % 5 == 0) {
      LedgerEntry ours;
      ours.id = "ours-" + std::to_string(i);
      ASSERT_TRUE(append_ledger_entry(ours).ok());
    }
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) {
    if (i % 5 == 0) expected.push_back("ours-" + std::to_string(i));
    expected.push_back("split-" + std::to_string(i));
  }
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Compared in sorted form, since this test does not fix where the moved lines land. For 20
  // rounds that is 20 split lines and 4 of ours, from i = 0, 5, 10 and 15.
  EXPECT_EQ(sorted(ids()), sorted(expected));
  // Every line of the file reads: no half line was ended by a rewrite.
  const std::string text = content();
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    // Also requires the file to end in an LF, which a half line at the end would not have.
    ASSERT_NE(lf, std::string::npos);
    const std::string line = text.substr(start, lf - start);
    EXPECT_TRUE(ledger_entry_from_text(line).ok()) << line;
    start = lf + 1;
  }
  for (const std::string& line : written) EXPECT_NE(text.find(line), std::string::npos);
}

TEST_F(LedgerTest, LinesThroughAHandleOpenedBeforeARewriteAreCarriedOverWithoutOurWrites) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  const int agent = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(agent, 0);
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  auto say = [&](const std::string& bytes) {
    ASSERT_EQ(::write(agent, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // Reads move it.
  say("{\"id\":\"read\"}\n");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "read"}));
  // The data-directory watcher's call moves it.
  say("{\"id\":\"watched\"}\n{\"id\":\"unfin");
  // Taken after the read above, so a higher value can only come from the carry-over. It shows that
  // waiters learn of lines which arrived without a write of ours.
  const uint64_t before = change_counter();
  carry_over_replaced_ledgers();
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n{\"id\":\"read\"}\n{\"id\":\"watched\"}\n");
  EXPECT_GT(change_counter(), before);
  // At shutdown even a line without its end is moved, on a line of its own.
  say("ished\"}");
  ::close(agent);
  // The line in the replaced file is whole now but has no LF. The earlier carry-over left it
  // waiting for one; closing moves it anyway and adds the LF.
  close_replaced_ledgers();
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "read", "watched", "unfinished"}));
  EXPECT_TRUE(content().ends_with("{\"id\":\"unfinished\"}\n"));
}

// Two outside handles are in play: early writes into the replaced file, live into the current
// ledger.
TEST_F(LedgerTest, LateLinesWaitWhileTheLiveLedgerEndsInAnUnfinishedLine) {
  testing::ScopedClock clock;
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  const int early = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  const int live = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(early, 0);
  ASSERT_GE(live, 0);
  auto say = [](int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  say(live, "{\"id\":\"sl");
  say(early, "{\"id\":\"late\"}\n");
  carry_over_replaced_ledgers();
  // Adding the late line now would glue it onto the half line and make both unreadable, so it
  // waits in the replaced file.
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n{\"id\":\"sl");
  say(live, "ow\"}\n");
  carry_over_replaced_ledgers();
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "slow", "late"}));

  // A line left unfinished for good gets its end from us after a while.
  say(live, "{\"id\":\"never");
  say(early, "{\"id\":\"late2\"}\n");
  carry_over_replaced_ledgers();
  EXPECT_TRUE(content().ends_with("{\"id\":\"never"));
  // With no time gone by, the call above left the stub alone. Five seconds later the stub gets an
  // LF so that late2 can follow; it then stands as an unreadable line and does not show up in
  // ids().
  clock->advance(std::chrono::seconds(5));
  carry_over_replaced_ledgers();
  EXPECT_TRUE(content().ends_with("{\"id\":\"never\n{\"id\":\"late2\"}\n")) << content();
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "slow", "late", "late2"}));
  ::close(early);
  ::close(live);
}

TEST_F(LedgerTest, LinesLeftInAReplacedFileAreMovedWhenTheProcessExits) {
  put("{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  // Output still buffered at the fork would exist in both processes, and the child's exit would
  // print it a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int agent = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND);
    // _exit ends the child without running exit handlers, and the codes 3 and 4 tell the parent
    // which step failed.
    if (agent < 0 || !delete_ledger_entry("a").ok()) ::_exit(3);
    const std::string late = "{\"id\":\"late\"}\n";
    if (::write(agent, late.data(), late.size()) != static_cast<ssize_t>(late.size())) ::_exit(4);
    // A normal exit runs the exit handlers, and the late line must be moved by then. It does not
    // destroy the fixture, so the temporary home is left for the parent to check.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(content(), "{\"id\":\"b\"}\n{\"id\":\"late\"}\n");
}

TEST_F(LedgerTest, AppendAfterALineWithoutItsEndStartsALineOfItsOwn) {
  put("{\"id\":\"a\"}");
  LedgerEntry e;
  e.id = "ours";
  // Without an LF put in between, both objects would share one line, and that line would not parse
  // as an entry.
  ASSERT_TRUE(append_ledger_entry(e).ok());
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "ours"}));
}

TEST_F(LedgerTest, AFailedCommitStepLeavesTheLedgerAsItWas) {
  const std::string before = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n";
  put(before);
  RewriteOptions options;
  int ran = 0;
  // The step runs when the temporary file is complete but has not yet taken the ledger's place, so
  // its error can still call off the rewrite. The error comes back unchanged and the temporary
  // file is removed.
  options.before_commit = [&]() -> Status {
    ++ran;
    EXPECT_TRUE(fs::exists(ledger_path().string() + ".tmp"));
    return make_error("不行");
  };
  auto drop_a = [](const LedgerEntry& e, const Json&) {
    return e.id == "a" ? LineDecision{LineAction::kDrop, {}} : LineDecision{};
  };
  auto r = rewrite_ledger(drop_a, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "不行");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(content(), before);
  EXPECT_FALSE(fs::exists(ledger_path().string() + ".tmp"));
  // A temp file that cannot be made stops the rewrite before the step.
  fs::create_directories(ledger_path().string() + ".tmp");
  r = rewrite_ledger(drop_a, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入账本失败：Is a directory");
  // Still 1: the step was not reached the second time, so nothing done in it could be left without
  // the rewrite it belongs to.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(content(), before);
}

TEST(ChangeCounter, WaitWakesOnBumpOrTimesOut) {
  const uint64_t start = change_counter();
  // A wait of zero returns the current value at once, which is how a timeout looks to the caller.
  EXPECT_EQ(wait_for_change(start, std::chrono::milliseconds(0)), start);
  std::thread bumper([] { bump_change_counter(); });
  // It does not matter whether the bump comes before or during the wait, because the wait compares
  // with start. Five minutes is only a limit that a lost wake-up would run into.
  EXPECT_EQ(wait_for_change(start, std::chrono::minutes(5)), start + 1);
  bumper.join();
}

TEST(SnapshotCache, SlotLifecycle) {
  invalidate_snapshot_cache();
  invalidate_snapshot_cache();  // emptying an empty slot is harmless
  EXPECT_FALSE(read_snapshot_cache());
  const auto built = std::chrono::steady_clock::now();
  store_snapshot_cache(OrderedJson{{"entries", 1}}, built);
  auto held = read_snapshot_cache();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->snapshot, (OrderedJson{{"entries", 1}}));
  EXPECT_EQ(held->built_at, built);
  // A build that started before an invalidation still lands; the next one empties it.
  invalidate_snapshot_cache();
  // The slot does not compare the build time with the last invalidation, so even a snapshot built
  // earlier is accepted.
  store_snapshot_cache(OrderedJson{{"entries", 0}}, built - std::chrono::seconds(1));
  EXPECT_EQ(read_snapshot_cache()->snapshot, (OrderedJson{{"entries", 0}}));
  // The snapshot is derived from the ledger, so dropping the ledger cache empties this slot too.
  invalidate_ledger_cache();
  EXPECT_FALSE(read_snapshot_cache());
}

}  // namespace
}  // namespace palimar::store

namespace palimar::store {
namespace {

// The ledger reader done plainly, one line after another, to check the threaded one.
std::vector<LedgerEntry> read_line_by_line(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(3);
  std::vector<LedgerEntry> out;
  // One map for the whole text, as the count of identical lines must run from top to bottom. The
  // threaded reader has to reach the same counts although it works on pieces.
  OccurrenceMap occurrences;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = common::trim(text.substr(start, lf - start));
    start = lf + 1;
    while (line.starts_with(kBom)) line.remove_prefix(3);
    if (line.empty()) continue;
    auto e = ledger_entry_from_text(line);
    if (!e) continue;
    if (e->kind.empty()) e->kind = "agent_record";
    // The id is derived from the trimmed line without its mark, so {} behind a byte-order mark
    // counts as the same line as a plain {}.
    if (common::is_blank(e->id)) e->id = legacy_entry_id(line, occurrences);
    out.push_back(std::move(*e));
  }
  return out;
}

TEST_F(LedgerTest, LargeLedgerReadsAndRewritesLikeOneLineAtATime) {
  // Big enough to be read on several threads, with every kind of line on the way.
  std::string text = "\xEF\xBB\xBF";
  std::string expected_after;
  const std::string padding(360, 'x');
  int last_id = 0;
  // Each line comes from a function: GCC 12 at -O3 reports the short-literal assignments of
  // an inlined if-chain as reads of uninitialised bytes.
  const auto line_for = [&padding](int i) -> std::string {
    if (i % 50 == 0) return "{}";
    if (i % 77 == 0) return "  garbage {\t";
    if (i % 91 == 0) return "   ";
    if (i % 201 == 0) return "\xEF\xBB\xBF{\"summary\":\"behind a mark\"}";
    return "{\"id\":\"r-" + std::to_string(i) + "\",\"summary\":\"" + padding +
           "\",\"type\":\"todo\"}";
  };
  for (int i = 0; i < 40000; ++i) {
    const bool plain = i % 50 != 0 && i % 77 != 0 && i % 91 != 0 && i % 201 != 0;
    // Ends at 39998, because 39999 is 199 times 201 and so has no id of its own. The deleted
    // record thus lies almost at the end, behind nearly all the other lines.
    if (plain) last_id = i;
    text += line_for(i);
    text += i % 13 == 0 ? "\r\n" : "\n";
  }
  put(text);
  const auto list = read_ledger();
  EXPECT_EQ(*list, read_line_by_line(text));
  ASSERT_GT(list->size(), 30000u);

  const std::string victim = "r-" + std::to_string(last_id);
  ASSERT_TRUE(delete_ledger_entry(victim).ok());
  for (std::string_view rest = text; !rest.empty();) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Works without a check for a missing LF because the loop above ended every line with one.
    rest.remove_prefix(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The expected text leaves out only blank lines and the victim; garbage lines and marks stay,
    // and a CR before the LF goes.
    if (common::trim(line).empty() || line.find("\"" + victim + "\"") != std::string_view::npos)
      continue;
    expected_after += std::string(line) + "\n";
  }
  EXPECT_EQ(content(), expected_after);
}

}  // namespace
}  // namespace palimar::store
