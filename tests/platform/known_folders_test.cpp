#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

std::optional<fs::path> password_home() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') return std::nullopt;
  return fs::path(pw->pw_dir);
}

TEST(ProfileDir, HomeThenPasswordDatabase) {
  testing::TempHome home;
  EXPECT_EQ(profile_dir(), home.path());
  EXPECT_EQ(find_profile_dir(), home.path());

  testing::ScopedEnv env;
  env.set("HOME", "");
  EXPECT_EQ(find_profile_dir(), password_home());
  env.unset("HOME");
  EXPECT_EQ(find_profile_dir(), password_home());
  if (auto pw = password_home()) {
    EXPECT_EQ(profile_dir(), *pw);
  }
}

TEST(ProfileDir, CurrentDirectoryWhenNothingIsKnown) {
  const auto ok = testing::run_without_profile([] {
    return !find_profile_dir().has_value() && profile_dir() == fs::path(".") &&
           app_data_dir() == fs::path("./.config") && folder_variable("USERPROFILE").empty();
  });
  if (!ok) GTEST_SKIP() << "needs to run as root to take a user id without a profile";
  EXPECT_TRUE(*ok);
}

TEST(XdgFolders, VariablesWinWhenAbsoluteElseProfileFolders) {
  testing::TempHome home;
  testing::ScopedEnv env;
  const fs::path h = home.path();
  env.unset("TMPDIR");
  EXPECT_EQ(app_data_dir(), h / ".config");
  EXPECT_EQ(local_app_data_dir(), h / ".local" / "share");
  EXPECT_EQ(cache_dir(), h / ".cache");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  EXPECT_EQ(runtime_dir(), std::nullopt);

  env.set("XDG_CONFIG_HOME", "/x/config");
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("XDG_CACHE_HOME", "/x/cache");
  env.set("XDG_RUNTIME_DIR", "/run/user/5");
  env.set("TMPDIR", "/x/tmp");
  EXPECT_EQ(app_data_dir(), fs::path("/x/config"));
  EXPECT_EQ(local_app_data_dir(), fs::path("/x/data"));
  EXPECT_EQ(cache_dir(), fs::path("/x/cache"));
  EXPECT_EQ(temp_dir(), fs::path("/x/tmp"));
  EXPECT_EQ(runtime_dir(), fs::path("/run/user/5"));

  // Relative and empty values are ignored, as the XDG rules say.
  env.set("XDG_CONFIG_HOME", "relative/config");
  env.set("XDG_DATA_HOME", "");
  env.set("TMPDIR", "tmp");
  EXPECT_EQ(app_data_dir(), h / ".config");
  EXPECT_EQ(local_app_data_dir(), h / ".local" / "share");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

TEST(EnvVar, UnsetAndInvalidTextAreNone) {
  testing::ScopedEnv env;
  env.unset("PALIMAR_TEST_VAR");
  EXPECT_EQ(env_var("PALIMAR_TEST_VAR"), std::nullopt);
  env.set("PALIMAR_TEST_VAR", "");
  EXPECT_EQ(env_var("PALIMAR_TEST_VAR"), std::string());
  env.set("PALIMAR_TEST_VAR", "中文 x");
  EXPECT_EQ(env_var("PALIMAR_TEST_VAR"), std::string("中文 x"));
  env.set("PALIMAR_TEST_VAR", "a\xFF");
  EXPECT_EQ(env_var("PALIMAR_TEST_VAR"), std::nullopt);
}

TEST(FolderVariable, VariableFirstThenTheFolderItStandsFor) {
  testing::TempHome home;
  testing::ScopedEnv env;
  const std::string h = home.path().string();
  EXPECT_EQ(folder_variable("APPDATA"), h + "/.config");
  EXPECT_EQ(folder_variable("LOCALAPPDATA"), h + "/.local/share");
  EXPECT_EQ(folder_variable("USERPROFILE"), h);
  EXPECT_EQ(folder_variable("PUBLIC"), "");
  EXPECT_EQ(folder_variable("SOMETHING_ELSE"), "");

  env.set("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(folder_variable("APPDATA"), "/x/config");
  env.set("APPDATA", "/win/roaming");
  env.set("LOCALAPPDATA", "");
  env.set("USERPROFILE", "/win/profile");
  env.set("PUBLIC", "/win/public");
  EXPECT_EQ(folder_variable("APPDATA"), "/win/roaming");
  EXPECT_EQ(folder_variable("LOCALAPPDATA"), h + "/.local/share");
  EXPECT_EQ(folder_variable("USERPROFILE"), "/win/profile");
  EXPECT_EQ(folder_variable("PUBLIC"), "/win/public");
  env.set("PUBLIC", "\xFF");
  EXPECT_EQ(folder_variable("PUBLIC"), "");
}

// The lines the desktop writes into user-dirs.dirs, and the ones a reader must pass over.
TEST(UserDirs, TheListingsLinesAreReadAsTheDesktopWritesThem) {
  const fs::path home = "/home/u";
  const struct {
    const char* text;
    std::optional<fs::path> desktop;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", home / "桌面"},
      {"  XDG_DESKTOP_DIR=\"/data/Desk\"", fs::path("/data/Desk")},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", home / "My \"Desk\""},
      // The last line for the key wins, as when the file is sourced.
      {"XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", home / "B"},
      {"# XDG_DESKTOP_DIR=\"$HOME/commented\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"XDG_DESKTOP_DIR_OLD=\"$HOME/x\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(user_dir_from_text(c.text, "XDG_DESKTOP_DIR", home), c.desktop);
  }
}

TEST(UserDirs, ListingThenVariableThenTheEnglishName) {
  testing::TempHome home;
  testing::ScopedEnv env;
  EXPECT_EQ(user_dir(UserDir::kDownload), home.path() / "Downloads");
  env.set("XDG_DOWNLOAD_DIR", (home.path() / "下载").string());
  EXPECT_EQ(user_dir(UserDir::kDownload), home.path() / "下载");
  testing::write_text(home.path() / ".config/user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(user_dir(UserDir::kDownload), home.path() / "Téléchargements");
  EXPECT_EQ(user_dir(UserDir::kDocuments), home.path() / "Documents");
}

}  // namespace
}  // namespace palimar::platform
