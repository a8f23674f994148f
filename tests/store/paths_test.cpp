/*
 * Checks how the store builds its paths and cleans up path text. The first group covers the
 * locations under the home folder, which are worked out anew from the environment on each call.
 * The rest are mostly tables of input and expected result for home prefixes, variable
 * placeholders, file names and comparison keys. TempHome and ScopedEnv control the environment
 * that these functions read, so the expected values are built from the temporary home or from
 * values set in the test.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;

TEST(DataDirPaths, JoinTheirNamesOntoTheProfileAndCreateNothing) {
  testing::TempHome home;
  const fs::path d = home.path() / ".ostrand";
  EXPECT_EQ(home_dir(), home.path());
  EXPECT_EQ(data_dir(), d);
  // A project name passes through the file-name cleaner before .md is added. The name .. keeps its
  // dots and becomes "...md", an ordinary file in the inbox and not a step up to the parent
  // folder.
  const std::pair<fs::path, fs::path> cases[] = {
      {ledger_path(), d / "ledger.jsonl"},
      {projects_path(), d / "projects.json"},
      {config_path(), d / "config.json"},
      {agent_profiles_path(), d / "agent-profiles.json"},
      {permissions_path(), d / "permissions.json"},
      {backups_dir(), d / "injected" / "backups"},
      {hooks_dir(), d / "hooks"},
      {logs_dir_path(), d / "logs"},
      {inbox_dir(), d / "inbox"},
      {project_brief_path("a/b"), d / "inbox" / "a_b.md"},
      {project_brief_path("客户 端:v2"), d / "inbox" / "客户_端_v2.md"},
      {project_brief_path(".."), d / "inbox" / "...md"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_FALSE(fs::exists(d));
}

TEST(DataDirPaths, FollowHomeOnEveryCall) {
  testing::TempHome home;
  testing::ScopedEnv env;
  // The folder need not exist, since only the path is computed. A home remembered from an earlier
  // call would show up here.
  env.set("HOME", "/elsewhere");
  EXPECT_EQ(config_path(), fs::path("/elsewhere/.ostrand/config.json"));
}

TEST(DataDirPaths, WithoutAProfileTheyAreRelativeToTheCurrentDirectory) {
  const auto ok = testing::run_without_profile([] {
    return home_dir() == fs::path(".") && config_path() == fs::path("./.ostrand/config.json");
  });
  // An empty result means that the check could not be run at all, which is a skip and not a
  // failure.
  if (!ok) GTEST_SKIP() << "needs to run as root to take a user id without a profile";
  EXPECT_TRUE(*ok);
}

TEST(ExpandHome, Table) {
  testing::TempHome home;
  const fs::path h = home.path();
  // A prefix counts only with a separator behind it and in exact case, so a bare ~ stays as it is.
  // Outer blanks go, U+3000 and U+0085 included, and blank text gives no path. In "~//etc" the
  // rest is "/etc", and joining an absolute path replaces the home.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"  ~/proj \t", h / "proj"},
      {"\xE3\x80\x80~/proj\xC2\x85", h / "proj"},
      {"~\\proj", h / "proj"},
      {"~\\a\\b", h / "a" / "b"},
      {"~/a\\b/c", h / "a" / "b" / "c"},
      {"$HOME/x", h / "x"},
      {"$HOME\\x", h / "x"},
      {"%USERPROFILE%/x", h / "x"},
      {"%USERPROFILE%\\x", h / "x"},
      {"~/", h / ""},
      {"~//etc", fs::path("/etc")},
      {"~", fs::path("~")},
      {"$HOME", fs::path("$HOME")},
      {"%USERPROFILE%", fs::path("%USERPROFILE%")},
      {"%userprofile%/x", fs::path("%userprofile%/x")},
      {"$home/x", fs::path("$home/x")},
      {"~user/x", fs::path("~user/x")},
      {"/abs/~/x", fs::path("/abs/~/x")},
      {" rel/x ", fs::path("rel/x")},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\xE3\x80\x80", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expand_home(text), want);
  }
}

TEST(ExpandEnvPlaceholders, HomeStageThenVariablesInTableOrder) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.set("APPDATA", "/roam");
  env.set("LOCALAPPDATA", "/local");
  env.set("USERPROFILE", "/profile");
  const std::string h = home.path().string();
  // The leading ~ is handled first, and only that stage turns backslashes into slashes. $HOME then
  // takes USERPROFILE's value, so "~/$HOME" becomes the home, a slash and "/profile". Names are
  // replaced as plain text with no word end needed, hence "/profileDIR".
  const std::pair<std::string, std::string> cases[] = {
      {"~", h},
      {"~/a/b", h + "/a/b"},
      {"~\\a\\b", h + "/a/b"},
      {"~user", "~user"},
      {"x~/a", "x~/a"},
      {"%APPDATA%\\Code", "/roam\\Code"},
      {"%APPDATA%;%APPDATA%", "/roam;/roam"},
      {"%appdata%/x", "%appdata%/x"},
      {"%LOCALAPPDATA%/x", "/local/x"},
      {"%USERPROFILE%/.x", "/profile/.x"},
      {"%PUBLIC%/x", "%PUBLIC%/x"},
      {"$APPDATA/x", "/roam/x"},
      {"$LOCALAPPDATA/x", "/local/x"},
      {"$HOME/.codex", "/profile/.codex"},
      {"$HOMEDIR", "/profileDIR"},
      {"$home", "$home"},
      {"~/$HOME", h + "//profile"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expand_env_placeholders(text), want);
  }
}

TEST(ExpandEnvPlaceholders, UnsetVariablesFallBackToTheFoldersTheyStandFor) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.set("PUBLIC", "\xFF");  // not UTF-8: counts as unset
  const std::string h = home.path().string();
  EXPECT_EQ(expand_env_placeholders("%APPDATA%|%LOCALAPPDATA%|$HOME|%PUBLIC%"),
            h + "/.config|" + h + "/.local/share|" + h + "|%PUBLIC%");
  env.set("XDG_CONFIG_HOME", "/xdg/config");
  // An empty value counts as unset, so the lookup goes on to XDG_CONFIG_HOME, which comes before
  // the .config folder in the home.
  env.set("APPDATA", "");
  EXPECT_EQ(expand_env_placeholders("$APPDATA"), "/xdg/config");
  env.set("PUBLIC", "/pub");
  EXPECT_EQ(expand_env_placeholders("%PUBLIC%"), "/pub");
}

TEST(SanitizeFileName, KeepsLettersAndDigitsOfAnyScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b/c\\d:e", "a_b_c_d_e"},
      {"Ωμέγα-中文_v1.2", "Ωμέγα-中文_v1.2"},
      {"..", ".."},
      {"", ""},
      {"*?\"<>|", "______"},
      {"\t\x01\x7F", "___"},
      {"٣Ⅻ½", "٣Ⅻ½"},  // Nd, Nl, No
      {"a😀b", "a_b"},
      {"a!@#$%^&()=+b", "a___________b"},
      {"  ", "__"},
      {"a\xFF"
       "b",
       "a_b"},
      {"\xEF\xBF\xBD", "_"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const std::string got = sanitize_file_name(text);
    EXPECT_EQ(got, want);
    // One underscore stands for one code point, not one byte: the four-byte emoji becomes a single
    // "_", and so does a lone bad byte.
    EXPECT_EQ(common::count_code_points(got), common::count_code_points(text));
  }
}

TEST(NormalizePathKey, Table) {
  // Only case, slash direction and trailing separators are evened out. Inner doubles, dots and
  // blanks stay, and a blank at the end shields the separator before it. Lower-casing follows
  // Unicode: İ becomes i with a combining dot, and Σ at the end of a word becomes ς.
  const std::pair<std::string, std::string> cases[] = {
      {"C:/Work/App//", "c:\\work\\app"},
      {"c:\\work\\app", "c:\\work\\app"},
      {"C:\\Work\\App\\/\\", "c:\\work\\app"},
      {"///", ""},
      {"\\/\\", ""},
      {"", ""},
      {" C:/A//./B/../ ", " c:\\a\\\\.\\b\\..\\ "},
      {"D:/Projekt/İSTANBUL/ΟΔΟΣ", "d:\\projekt\\i̇stanbul\\οδος"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_path_key(text), want);
  }
}

}  // namespace
}  // namespace palimar::store
