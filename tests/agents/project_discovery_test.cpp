// Discovery over real folders, laid out in a temp home folder: a home is the user's
// wherever it lies, so the fixtures count wherever the temp folder is.
#include "agents/project_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using palimar::testing::TempHome;
using palimar::testing::write_text;

// Builds a session with just the two fields set here; the rest keep their defaults.
AgentSession at(const fs::path& cwd, std::string agent = "Codex CLI") {
  AgentSession s;
  s.cwd = cwd.string();
  s.agent = std::move(agent);
  return s;
}

// The Windows rows use an empty home. Backslash paths match in any letter case, so
// E:\Repo\Target\Debug\z falls under the build output rule, while the same appdata path written
// with forward slashes does not match.
TEST(ProjectDiscovery, ExcludedPlaces) {
  struct Case {
    const char* path;
    const char* home;
    bool excluded;
  } cases[] = {
      {"c:\\users\\me\\appdata\\local\\x", "", true},
      {"d:\\temp\\y\\", "", true},
      {"E:\\Repo\\Target\\Debug\\z", "", true},
      {"c:/users/me/appdata/local/x", "", false},
      // System trees by their place, never by a name that merely looks like one.
      {"/tmp/work", "/home/u", true},
      {"/tmp", "/home/u", true},
      {"/var/tmp/a", "/home/u", true},
      {"/usr/local/src/x", "/home/u", true},
      {"/dev/shop", "/home/u", true},
      {"/run/user/1000/x", "/home/u", true},
      {"/snap/app/1", "/home/u", true},
      {"/home/u/dev/shop", "/home/u", false},
      {"/home/u/run-tests/app", "/home/u", false},
      {"/home/u/usr-tools/x", "/home/u", false},
      {"/home/u/src/tmp/app", "/home/u", false},
      {"/srv/tmpfiles/app", "/home/u", false},
      {"/srv/dev/app", "/home/u", false},
      {"/usrx/app", "/home/u", false},
      // Tool folders by their place in the home folder.
      {"/home/u/.cache/thing", "/home/u", true},
      {"/home/u/.config/opencode", "/home/u/", true},
      {"/home/u/.local/share/x", "/home/u", true},
      {"/home/u/.ostrand/inbox", "/home/u", true},
      {"/home/u/.cargo/registry/src", "/home/u", true},
      {"/home/u/.minimax/sessions/1", "/home/u", true},
      {"/home/u/code/.cache/app", "/home/u", false},
      {"/home/u/.cargo/bin-src", "/home/u", false},
      // Build and package output anywhere, as whole components.
      {"/home/u/app/node_modules/x", "/home/u", true},
      {"/home/u/app/target/release/x", "/home/u", true},
      {"/srv/app/target/debug", "/home/u", true},
      {"/home/u/app/target/releases", "/home/u", false},
      // A home below a system tree is still the user's.
      {"/tmp/h/work/app", "/tmp/h", false},
      {"/tmp/h/.cache/x", "/tmp/h", true},
      {"/tmp/other/app", "/tmp/h", true},
      {"/home/u/code/app", "/home/u", false},
  };
  // The home folder is tested before the system trees: with home /tmp/h, /tmp/h/work/app is kept
  // while /tmp/other/app is excluded. A trailing slash on the home changes nothing, and "target"
  // counts only when a whole "debug" or "release" component follows it.
  for (const Case& c : cases)
    EXPECT_EQ(is_excluded_path(c.path, c.home), c.excluded) << c.path << " in " << c.home;
}

TEST(ProjectDiscovery, CandidatesFromSessionFolders) {
  TempHome root;
  const fs::path home = root.path();
  const fs::path app = home / "code" / "App";
  const fs::path lib = home / "code" / "lib";
  const fs::path reg = home / "code" / "registered";
  fs::create_directories(app / ".git");
  write_text(app / "package.json", "{}");
  write_text(app / "CLAUDE.md", "");
  fs::create_directories(lib);
  fs::create_directories(reg);
  // A name that is entirely a timestamp is treated as generated and dropped. A date inside a
  // longer name, as in the next folder, is not, and neither is the short number 12345.
  const fs::path stamp = home / "20240501_101530";
  const fs::path release = home / "release-2024-05-01";
  const fs::path digits = home / "12345";
  // Untitled, New Chat and 新建文件夹 ("new folder") are default names, so these existing folders are
  // not offered.
  const fs::path untitled = home / "Untitled";
  const fs::path chat = home / "New Chat";
  const fs::path cn = home / "新建文件夹";
  const fs::path box = home / "box";
  for (const auto& d : {stamp, release, digits, untitled, chat, cn}) fs::create_directories(d);
  // Three subfolders that each carry a project marker make box a container of projects, which is
  // not a candidate itself.
  for (const char* c : {"a", "b", "c"}) write_text(box / c / "go.mod", "");
  // The session in this link must not add a second candidate beside lib.
  fs::create_symlink(lib, home / "lib-link");

  // App appears twice, once with a trailing slash, and must yield one candidate. The home folder
  // itself, the root, a blank path and a missing folder yield none.
  const std::vector<AgentSession> sessions = {
      at(app, "Claude Code"),  // newest: decides the source
      at(app.string() + "/"),
      at(home),
      at(lib),
      at(reg),
      at(stamp),
      at(release),
      at(digits),
      at(untitled),
      at(chat),
      at(cn),
      at(box),
      at(home / "lib-link"),
      at(home / "missing"),
      at(fs::path("/")),
      at(fs::path("  ")),
  };
  store::Project registered;
  // The trailing slash checks that a registered path is normalised before it is compared with a
  // session's folder.
  registered.path = reg.string() + "/";
  const auto list = scan_project_candidates(sessions, {registered}, home);
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name);
  // Names alone do not explain this order. "registered" would sort before "release-2024-05-01",
  // but folders already registered go last, and App leads although "1" sorts before "A".
  EXPECT_EQ(names,
            (std::vector<std::string>{"App", "12345", "lib", "release-2024-05-01", "registered"}));
  // Stops the test here if nothing was found, since list[0] and list.back() need an element.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].source, "Claude Code 会话");
  EXPECT_EQ(list[0].markers, (std::vector<std::string>{".git", "package.json", "CLAUDE.md"}));
  EXPECT_TRUE(list[0].is_git);
  EXPECT_TRUE(list.back().registered);
  // The first eight characters are {"path": so this pins path as the first key of the written
  // object.
  EXPECT_EQ(project_candidates_json({list[0]})[0].dump().substr(0, 8), R"({"path":)");
}

TEST(ProjectDiscovery, CapsAtOneHundredTwenty) {
  TempHome home;
  std::vector<AgentSession> sessions;
  // Starting at 1000 keeps the names equally long, so text order and number order agree for all
  // 150 folders.
  for (int i = 0; i < 150; ++i) {
    const fs::path d = home.path() / "code" / ("p" + std::to_string(1000 + i));
    // Each folder must really exist, because sessions in missing folders are dropped before the
    // cap could apply.
    fs::create_directories(d);
    sessions.push_back(at(d));
  }
  const auto list = scan_project_candidates(sessions, {}, home.path());
  // 120 of the 150 folders remain, p1000 to p1119; the last 30 are cut.
  ASSERT_EQ(list.size(), 120u);
  EXPECT_EQ(list.front().name, "p1000");
  EXPECT_EQ(list.back().name, "p1119");
}

}  // namespace
}  // namespace palimar::agents
