/*
 * Checks how settings are read from and written to config.json, and how they convert to and from
 * JSON text. The file tests run in a temporary home under a fixed clock and time zone: they put
 * chosen bytes in config.json, call the load, save, start-up or update function, then compare both
 * the returned Config and the files left in the folder. The text tests skip the disk and call the
 * parser, serializers and patch functions directly. Two rules run through the file tests: loading
 * writes no settings, and a damaged config.json is renamed before a new one takes its place.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"
#include "support/scoped_clock.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Pins key order, default values and compact spacing in one literal that the serializer must
// reproduce exactly. A changed default has to be changed here too, and a new key also shifts the
// counts checked in CompactAndPrettyForms.
constexpr std::string_view kDefaultCompact =
    R"({"autoAllowMaxLines":30,"autoAllowMaxFiles":3,"splitAboveLines":150,"splitAboveFiles":10,)"
    R"("maxCommitsPerHour":6,"blockPush":true,"watchWorkspace":true,"backupKeep":5,"autoCommit":false,)"
    R"("autoRegisterSessionProjects":false,"assistantEnabled":false,)"
    R"("assistantBaseUrl":"https://api.openai.com/v1","assistantModel":"","gatewayEnabled":true,)"
    R"("gatewayPort":8787,"gatewayOpenaiUpstream":"https://api.openai.com",)"
    R"("gatewayAnthropicUpstream":"https://api.anthropic.com","companionEnabled":true,)"
    R"("companionPort":8789,"companionLan":true,"relayEnabled":false,"relayHost":"","relayUser":"",)"
    R"("relayKey":"","relayRemotePort":19000,"relayPublicUrl":"","relayOfficial":false,"meshUrl":"",)"
    R"("relayRemoteUrl":"","relayRemoteBase":"","widgetMini":false})";

// The six required keys and nothing else.
constexpr std::string_view kSixKeys =
    R"({"autoAllowMaxLines":30,"autoAllowMaxFiles":3,"splitAboveLines":150,"splitAboveFiles":10,)"
    R"("maxCommitsPerHour":6,"blockPush":true})";

// Inserts the extra members just before the closing brace, so extra must be non-empty and carry no
// leading comma. For example, "gatewayPort":0 gives a text ending in
// "blockPush":true,"gatewayPort":0}. This relies on kSixKeys ending in the brace itself.
std::string six_keys_with(std::string_view extra) {
  std::string s(kSixKeys);
  s.insert(s.size() - 1, std::string(",") + std::string(extra));
  return s;
}

// Changes the first match only and returns the text unchanged when there is none, so a mistyped
// pattern gives no error here. In kSixKeys the pattern ":30," hits just the value of
// autoAllowMaxLines.
std::string replace_once(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Directory iteration has no defined order, so the names are sorted to compare equal with a
// literal list. Subfolders are listed as well, and a missing folder makes the iterator throw.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own home and holds time still, so the name of a moved-aside file can be
// computed by the test instead of searched for.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = home_.data_dir(); }

  // Builds the expected name from the same clock and local zone as the code under test. It matches
  // because the scoped clock stays put between the load and this call; StampIsLocalTime ties the
  // result to a literal.
  std::string broken_name() const {
    return "config.broken-" + common::format_local(common::clock().now(), common::kStampSeconds);
  }

  testing::ScopedTimeZone zone_{"Asia/Shanghai"};
  // 2025-03-01T01:30:05.123Z, which is 09:30:05 in Shanghai.
  testing::ScopedClock clock_{common::from_unix_millis(1740792605123)};
  testing::TempHome home_;
  fs::path dir_;
};

// With no file at all the LAN switch is on, unlike a file that merely lacks the key, which reads
// as off in MissingKeysTakeTheirKeyMissingValues.
TEST_F(ConfigFileTest, MissingFileGivesDefaultsWithoutWritingAndSaveUsesTwoSpaces) {
  const Config c = load_config();
  EXPECT_EQ(c, default_config());
  EXPECT_TRUE(c.gateway_enabled);
  EXPECT_TRUE(c.companion_enabled);
  EXPECT_TRUE(c.companion_lan);
  // A load that wrote the defaults could land after another thread's save and undo it.
  EXPECT_TRUE(files_in(dir_).empty());

  ASSERT_TRUE(save_config(c).ok());
  const std::string text = read_text(config_path());
  EXPECT_EQ(text, config_to_pretty_json(default_config()));
  EXPECT_TRUE(text.starts_with("{\n  \"autoAllowMaxLines\": 30,\n  \"autoAllowMaxFiles\": 3,\n"))
      << text;
  EXPECT_TRUE(text.ends_with(",\n  \"widgetMini\": false\n}")) << text;
  EXPECT_NE(text.find("\n  \"companionLan\": true,\n"), std::string::npos);
  // Also shows that the save leaves no temporary file beside the real one.
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"config.json"});
}

// Walks through three starting states: no file, a usable file and a damaged one. The first and
// last end with the defaults on disk, and the middle one is left alone.
TEST_F(ConfigFileTest, StartUpWritesTheDefaultsOnlyWhereNoUsableFileIs) {
  ASSERT_TRUE(write_defaults_if_missing().ok());
  EXPECT_EQ(read_text(config_path()), config_to_pretty_json(default_config()));

  // Six keys are enough for a usable file, so start-up does not fill in the other 25.
  write_text(config_path(), std::string(kSixKeys));
  ASSERT_TRUE(write_defaults_if_missing().ok());
  EXPECT_EQ(read_text(config_path()), kSixKeys);

  // A lone brace is not complete JSON. The bytes must turn up under the moved-aside name as well
  // as the defaults under the real name, so the user's text is kept.
  write_text(config_path(), "{");
  ASSERT_TRUE(write_defaults_if_missing().ok());
  EXPECT_EQ(read_text(dir_ / broken_name()), "{");
  EXPECT_EQ(read_text(config_path()), config_to_pretty_json(default_config()));
}

// Uses a bare TempHome instead of the fixture, so the data folder does not exist. Loading copes
// with that, while saving reports an error and does not create the folder itself.
TEST(ConfigFileWithoutDataDir, DefaultsAreReturnedAndNothingIsCreated) {
  testing::TempHome home;
  EXPECT_EQ(load_config(), default_config());
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_FALSE(save_config(default_config()).ok());
}

// A key that is absent from an existing file does not always take the value used when the whole
// file is absent.
TEST_F(ConfigFileTest, MissingKeysTakeTheirKeyMissingValues) {
  write_text(config_path(), std::string(kSixKeys));
  const Config c = load_config();
  EXPECT_TRUE(c.watch_workspace);
  EXPECT_TRUE(c.gateway_enabled);
  EXPECT_TRUE(c.companion_enabled);
  EXPECT_FALSE(c.companion_lan);
  EXPECT_EQ(c.gateway_port, 8787);
  EXPECT_EQ(c.companion_port, 8789);
  EXPECT_EQ(c.relay_remote_port, 19000);
  EXPECT_EQ(c.backup_keep, 5);
  // Comparing the whole record shows that companionLan is the one key here whose missing value
  // differs from the default: false instead of true. The six keys in the file hold their default
  // values already.
  Config expected = default_config();
  expected.companion_lan = false;
  EXPECT_EQ(c, expected);
  // Loading never rewrites a usable file.
  EXPECT_EQ(read_text(config_path()), kSixKeys);

  // Without a threshold key, the user's other settings still hold: a LAN switched off
  // stays off.
  write_text(config_path(), R"({"companionLan":false,"gatewayPort":9100})");
  EXPECT_FALSE(load_config().companion_lan);
  EXPECT_EQ(load_config().gateway_port, 9100);
  EXPECT_EQ(load_config().auto_allow_max_lines, 30);
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"config.json"});
  // Start-up also accepts this two-key file as usable and keeps it byte for byte, although the
  // threshold keys are absent.
  ASSERT_TRUE(write_defaults_if_missing());
  EXPECT_EQ(read_text(config_path()), R"({"companionLan":false,"gatewayPort":9100})");
}

// These inputs fail as a whole, so no setting is taken from them, even where six good keys can be
// seen inside. Compare the next test, where the JSON is sound and a single value is wrong.
TEST_F(ConfigFileTest, FilesThatAreNoSettingsRecordAreMovedAsideAndDefaultsReturned) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The duplicate key is valid JSON syntax but still condemns the file. The code page row fails
  // because its bytes are not UTF-8: C4 must be followed by a byte from 80 to BF, and E3 is
  // outside that range.
  std::vector<Case> cases = {
      {"empty file", ""},
      {"trailing comma", replace_once(kSixKeys, "true}", "true,}")},
      {"text after the brace", std::string(kSixKeys) + " x"},
      {"second object after the brace", std::string(kSixKeys) + "{}"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kSixKeys)},
      {"duplicate key", six_keys_with(R"("blockPush":false)")},
      {"array instead of object", "[" + std::string(kSixKeys) + "]"},
      {"legacy code page bytes", six_keys_with("\"relayHost\":\"\xC4\xE3\xBA\xC3\"")},
  };
  {
    // UTF-16 little-endian with its mark, as some editors save it.
    std::string utf16 = "\xFF\xFE";
    // The source text is plain ASCII, so following each byte with a zero byte gives correct UTF-16
    // little-endian; the brace becomes 7B 00. The zeros are pushed one at a time because a C
    // string literal would end at the first.
    for (char c : std::string(kSixKeys)) {
      utf16.push_back(c);
      utf16.push_back('\0');
    }
    cases.push_back({"UTF-16 with mark", utf16});
    cases.push_back({"UTF-16 without mark", utf16.substr(2)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is fixed, so every case uses the same moved-aside name. Emptying the folder first
    // ensures that the bytes checked below come from this case.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    write_text(config_path(), c.bytes);

    // The load itself does the renaming. Afterwards the folder holds just the moved file, which
    // shows that no defaults were written in its place.
    EXPECT_EQ(load_config(), default_config());
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{broken_name()});
    EXPECT_EQ(read_text(dir_ / broken_name()), c.bytes);

    // The next load finds no file and writes nothing either.
    EXPECT_EQ(load_config(), default_config());
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{broken_name()});
  }
}

// A key of the wrong type takes its default on its own; the file is set aside only when
// it is rewritten (at start-up or by the next change), and the good keys survive.
TEST_F(ConfigFileTest, AKeyOfTheWrongTypeFallsBackAloneAndTheFileIsSetAsideWhenRewritten) {
  // relayHost is the key that proves good values survive, since its default is empty. companionLan
  // would read as false even if it were dropped.
  const std::string good = R"("companionLan":false,"relayHost":"relay.example")";
  // Most of these values would give a different Config if they were accepted, such as 31 instead
  // of 30. 3e1 equals the default 30, so for that row the refusal shows in the file being set
  // aside. 9223372036854775808 is one more than the largest signed 64-bit value.
  const std::pair<const char*, std::string> cases[] = {
      {"port above 65535", R"("gatewayPort":70000)"},
      {"port with a fraction", R"("gatewayPort":8787.5)"},
      {"port negative", R"("gatewayPort":-1)"},
      {"integer with exponent", R"("autoAllowMaxLines":3e1)"},
      {"integer written as 30.0", R"("autoAllowMaxLines":31.0)"},
      {"integer beyond 64 bits signed", R"("autoAllowMaxLines":9223372036854775808)"},
      {"integer as a string", R"("autoAllowMaxLines":"31")"},
      {"switch as null", R"("widgetMini":null)"},
      {"switch as 1", R"("widgetMini":1)"},
      {"text as a number", R"("meshUrl":5)"},
  };
  Config expected = default_config();
  expected.companion_lan = false;
  expected.relay_host = "relay.example";
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const std::string bytes = "{" + good + "," + bad + "}";
    write_text(config_path(), bytes);

    // Loading falls back for the bad key in memory and leaves the file in place, because the rest
    // of it is still in use.
    EXPECT_EQ(load_config(), expected);
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"config.json"});

    // Here start-up does rewrite the file. The original bytes go aside first, and the new file
    // holds the merged settings, not plain defaults, so relayHost is still in it.
    ASSERT_TRUE(write_defaults_if_missing());
    EXPECT_EQ(read_text(dir_ / broken_name()), bytes);
    EXPECT_EQ(read_text(config_path()), config_to_pretty_json(expected));
  }
  // A change by a writer sets it aside the same way.
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  write_text(config_path(), "{" + good + R"(,"gatewayPort":"x"})");
  // The callback receives the settings as loaded, with gatewayPort already back at its default,
  // and an empty Status lets the save go ahead. That is why the result equals expected plus the
  // one change.
  auto saved = update_config_file([](Config& c) -> Status {
    c.widget_mini = true;
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::exists(dir_ / broken_name()));
  Config changed = expected;
  changed.widget_mini = true;
  EXPECT_EQ(load_config(), changed);
}

// Writers of different keys, on many threads at once: every change lands.
TEST_F(ConfigFileTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  ASSERT_TRUE(save_config(default_config()));
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < 40; ++i)
      (void)update_config_file([i](Config& c) -> Status {
        c.gateway_port = static_cast<uint16_t>(9000 + i);
        return {};
      });
  });
  threads.emplace_back([] {
    for (int i = 0; i < 40; ++i)
      (void)update_config_file([i](Config& c) -> Status {
        c.relay_host = "h" + std::to_string(i);
        return {};
      });
  });
  threads.emplace_back([] {
    for (int i = 0; i < 40; ++i)
      (void)update_config_file([i](Config& c) -> Status {
        c.companion_lan = i % 2 == 0;
        return {};
      });
  });
  for (auto& t : threads) t.join();
  const Config c = load_config();
  // Each thread ends with i = 39, which gives port 9000 + 39 = 9039, host h39 and, as 39 is odd, a
  // LAN switch of false. An older value in any of them means that a last write was undone.
  EXPECT_EQ(c.gateway_port, 9039);
  EXPECT_EQ(c.relay_host, "h39");
  EXPECT_FALSE(c.companion_lan);
  // A change that fails leaves the file as it was.
  const std::string before = read_text(config_path());
  EXPECT_FALSE(update_config_file([](Config& c) -> Status {
    // The record is changed before the error is returned, so the test shows that the callback's
    // edits are dropped with it and do not reach the disk.
    c.widget_mini = true;
    return make_error("no");
  }));
  EXPECT_EQ(read_text(config_path()), before);
}

// The stamp has a resolution of one second, so two damaged files in the same second share a name.
// The later one replaces the earlier, and the move still succeeds.
TEST_F(ConfigFileTest, MovingAsideReplacesAnEarlierFileOfTheSameName) {
  write_text(dir_ / broken_name(), "older");
  write_text(config_path(), "{");
  EXPECT_EQ(load_config(), default_config());
  EXPECT_EQ(read_text(dir_ / broken_name()), "{");
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(ConfigFileTest, DamagedFileThatCannotBeMovedAsideIsNeverWrittenOver) {
  // The moved-aside name is taken by a folder that is not empty, so the rename fails.
  write_text(dir_ / broken_name() / "keep", "x");
  const std::string damaged = "{\"autoAllowMaxLines\": 30, ";
  write_text(config_path(), damaged);
  // Loading does not report the failed rename; it returns the defaults and leaves the damaged
  // bytes where they are.
  EXPECT_EQ(load_config(), default_config());
  EXPECT_EQ(read_text(config_path()), damaged);

  Config changed = default_config();
  changed.widget_mini = true;
  // A save has to move the damaged file away first. When that fails it gives up with an error,
  // since writing on would destroy the user's only copy.
  Status saved = save_config(changed);
  ASSERT_FALSE(saved.ok());
  // The part after the colon is the system's own text for renaming a file onto a directory.
  EXPECT_EQ(saved.error(), "无法移开损坏的 config.json：Is a directory");
  EXPECT_EQ(read_text(config_path()), damaged);

  // Once the name is free, the save moves the file aside first.
  fs::remove_all(dir_ / broken_name());
  ASSERT_TRUE(save_config(changed).ok());
  EXPECT_EQ(read_text(dir_ / broken_name()), damaged);
  EXPECT_EQ(load_config(), changed);
}

// The expected text is written out so that broken_name() is checked against something other than
// itself. A stamp in UTC would read 013005.
TEST_F(ConfigFileTest, StampIsLocalTime) {
  EXPECT_EQ(broken_name(), "config.broken-20250301-093005");
}

// A folder at the config path cannot be read as a file, yet it can be renamed, so it is treated
// like damaged content.
TEST_F(ConfigFileTest, UnreadableFileIsMovedAside) {
  fs::create_directory(config_path());
  EXPECT_EQ(load_config(), default_config());
  EXPECT_TRUE(fs::is_directory(dir_ / broken_name()));
  EXPECT_FALSE(fs::exists(config_path()));
}

// Key names match by exact case, so GatewayPort neither sets the port nor counts as a duplicate of
// gatewayPort. Unknown keys are accepted when loading but are gone after the next save.
TEST_F(ConfigFileTest, SaveWritesTableOrderAndDropsUnknownKeys) {
  // Keys in reverse order, an unknown key and a key differing only in case.
  write_text(config_path(), R"({ "widgetMini": true, "Unknown": [1, {"x": null}], "GatewayPort": 1,
    "gatewayPort": 9000, "blockPush": false, "maxCommitsPerHour": 2, "splitAboveFiles": 4,
    "splitAboveLines": 5, "autoAllowMaxFiles": 6, "autoAllowMaxLines": -1 } )"
                            "\r\n\t ");
  Config c = load_config();
  EXPECT_TRUE(c.widget_mini);
  EXPECT_EQ(c.gateway_port, 9000);
  EXPECT_FALSE(c.block_push);
  EXPECT_EQ(c.auto_allow_max_lines, -1);
  EXPECT_EQ(c.split_above_files, 4);

  ASSERT_TRUE(save_config(c).ok());
  const std::string text = read_text(config_path());
  EXPECT_EQ(text, config_to_pretty_json(c));
  EXPECT_EQ(text.find("Unknown"), std::string::npos);
  EXPECT_EQ(text.find("GatewayPort"), std::string::npos);
  // The input had these two keys the other way round, so this shows that the output order comes
  // from the table and not from the file.
  EXPECT_LT(text.find("\"autoAllowMaxLines\": -1"), text.find("\"widgetMini\": true"));
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"config.json"});  // no temp file left
  EXPECT_EQ(load_config(), c);
}

TEST_F(ConfigFileTest, ConcurrentLoadsNeverSeeAPartlyWrittenFile) {
  Config a = default_config();
  Config b = default_config();
  b.relay_public_url = std::string(4000, 'x');  // long enough that a torn write would show
  b.widget_mini = true;
  ASSERT_TRUE(save_config(a).ok());
  std::vector<std::thread> threads;
  std::atomic<int> strange{0};
  // The two writers run out of step: at i = 0 the first saves b and the second saves a. The file
  // therefore keeps switching between a short and a long form while the readers load it.
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 150; ++i) (void)save_config((i + w) % 2 ? a : b);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        const Config c = load_config();
        // Each load must give one whole record or the other. The counter is atomic because both
        // readers may raise it.
        if (!(c == a || c == b)) ++strange;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(strange.load(), 0);
  // A torn file would count as damaged and load as the defaults, which equal a, so the counter
  // alone could miss it. It would also be moved aside, and that extra name would show up here.
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"config.json"});
}

// Values at the ends of their ranges must parse exactly, without clamping: both 64-bit limits for
// integers, and 0 and 65535 for ports. Negative zero reads as 0.
TEST(ConfigText, LoadableEdgeValues) {
  struct Case {
    std::string text;
    Config expected;
  };
  Config base = default_config();
  // The six-key text has no companionLan, so each expected record starts from its key-missing
  // value, false.
  base.companion_lan = false;
  auto with = [&](auto change) {
    Config c = base;
    change(c);
    return c;
  };
  const Case cases[] = {
      {replace_once(kSixKeys, ":30,", ":-1,"),
       with([](Config& c) { c.auto_allow_max_lines = -1; })},
      {replace_once(kSixKeys, ":30,", ":-9223372036854775808,"),
       with([](Config& c) { c.auto_allow_max_lines = INT64_MIN; })},
      {replace_once(kSixKeys, ":30,", ":9223372036854775807,"),
       with([](Config& c) { c.auto_allow_max_lines = INT64_MAX; })},
      {replace_once(kSixKeys, ":30,", ":-0,"), with([](Config& c) { c.auto_allow_max_lines = 0; })},
      {six_keys_with(R"("gatewayPort":0,"companionPort":65535)"), with([](Config& c) {
         c.gateway_port = 0;
         c.companion_port = 65535;
       })},
      {six_keys_with(R"("companionLan":true,"relayKey":"C:\\keys\\id \"x\"","meshUrl":"网格")"),
       with([](Config& c) {
         // An explicit true overrides the key-missing value. The raw string in the input holds
         // JSON escapes, so the parser has to turn each doubled backslash into one to match the
         // C++ literal below.
         c.companion_lan = true;
         c.relay_key = "C:\\keys\\id \"x\"";
         c.mesh_url = "网格";
       })},
      {"\n\t " + six_keys_with(R"("extra":{"nested":[true,null]})") + " \r\n", base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = config_from_json(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// config_from_json is strict: one bad value fails the whole text, whereas load_config replaces
// just that key. The causes are compared word for word, including the offending value and the
// expected type.
TEST(ConfigText, ReaderCauses) {
  const std::pair<std::string, std::string> cases[] = {
      {six_keys_with(R"("gatewayPort":70000)"), "invalid value: integer `70000`, expected u16"},
      {six_keys_with(R"("gatewayPort":8787.5)"),
       "invalid type: floating point `8787.5`, expected u16"},
      {six_keys_with(R"("relayRemotePort":-1)"), "invalid value: integer `-1`, expected u16"},
      {replace_once(kSixKeys, ":30,", ":\"30\","), "invalid type: string \"30\", expected i64"},
      {replace_once(kSixKeys, ":30,", ":9223372036854775808,"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {replace_once(kSixKeys, "true}", "null}"), "invalid type: null, expected a boolean"},
      {six_keys_with(R"("relayHost":[])"), "invalid type: sequence, expected a string"},
      {"[]", "invalid type: sequence, expected struct Config"},
  };
  for (const auto& [text, cause] : cases) {
    SCOPED_TRACE(text);
    auto r = config_from_json(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), cause);
  }
  // Repeating a key is refused even when both values agree; here blockPush is true twice.
  EXPECT_FALSE(config_from_json(six_keys_with(R"("blockPush":true)")).ok());
}

// gatewayPort comes before relayHost in the output order but after it in this text, so the cause
// shows that checking follows the text. The absent threshold keys do not hide it.
TEST(ConfigText, FirstBadKeyInFileOrderIsReported) {
  auto r = config_from_json(R"({"relayHost":1,"gatewayPort":-5})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: integer `1`, expected a string");
}

// A patch carries just the recognised keys that were sent. Unknown ones are dropped, and a known
// key with a bad value fails the whole argument.
TEST(ConfigArgument, HoldsOnlyTheKeysSentEachChecked) {
  auto parse = [](std::string_view text) { return common::parse_json(text).value(); };
  auto patch =
      deserialize_config_arg(parse(R"({"companionLan":false,"Unknown":1,"backupKeep":9})"));
  ASSERT_TRUE(patch.ok()) << patch.error();
  EXPECT_EQ(patch->keys.dump(), R"({"backupKeep":9,"companionLan":false})");
  Config c = default_config();
  // This key is not in the patch and differs from its default, so it shows that applying a patch
  // leaves unsent keys as they are and does not reset them.
  c.relay_host = "kept";
  apply_config_patch(*patch, c);
  Config expected = default_config();
  expected.relay_host = "kept";
  expected.companion_lan = false;
  expected.backup_keep = 9;
  EXPECT_EQ(c, expected);

  // How a number is written decides its kind: 1e3 is a whole number but is reported as floating
  // point 1000.0 and refused for an integer key.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"gatewayPort":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"backupKeep":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"backupKeep":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {"null", "invalid type: null, expected struct Config"},
  };
  for (const auto& [text, cause] : bad) {
    SCOPED_TRACE(text);
    auto r = deserialize_config_arg(parse(text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), cause);
  }
}

TEST(ConfigText, CompactAndPrettyForms) {
  EXPECT_EQ(serialize_config(default_config()), kDefaultCompact);

  Config c = default_config();
  // Mixes the characters that need escaping, namely a quote, a backslash, a control byte and a
  // line break, with a Chinese character that must be written as it is.
  c.relay_host = "a\"b\\c\x01\n中";
  c.auto_allow_max_lines = -7;
  const std::string pretty = config_to_pretty_json(c);
  EXPECT_NE(pretty.find("\n  \"relayHost\": \"a\\\"b\\\\c\\u0001\\n中\",\n"), std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("\n  \"autoAllowMaxLines\": -7,\n"), std::string::npos);
  // One line break follows the opening brace and one follows each of the 31 members, which makes
  // 32. The break inside relayHost is escaped and adds none.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 32);
  EXPECT_NE(pretty.back(), '\n');

  auto back = config_from_json(pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  auto back_compact = config_from_json(serialize_config(c));
  ASSERT_TRUE(back_compact.ok());
  EXPECT_EQ(*back_compact, c);
  EXPECT_EQ(config_to_value(c).size(), 31u);
}

// Text loaded from a file is known to be UTF-8, but a value set in memory may not be. Writing it
// raw would produce a file that the next load rejects and moves aside.
TEST(ConfigText, InvalidUtf8InMemoryIsWrittenReplaced) {
  Config c = default_config();
  c.relay_user = "a\xFFz";
  const std::string text = serialize_config(c);
  EXPECT_TRUE(common::is_valid_utf8(text));
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. It stands in for the single
  // bad byte, and the letters on both sides stay.
  EXPECT_NE(text.find("\"relayUser\":\"a\xEF\xBF\xBDz\""), std::string::npos);
}

}  // namespace
}  // namespace palimar::store
