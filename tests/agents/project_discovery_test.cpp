// Discovery over real folders. The folders live below the build folder: the temp folder
// itself is one of the excluded places.
#include "agents/project_discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using palimar::testing::write_text;

class BuildDir {
 public:
  BuildDir() {
    const char* bin = std::getenv("PALIMAR_BINARY_DIR");
    const fs::path base = fs::path(bin ? bin : fs::current_path().string()) / "test-scratch";
    fs::create_directories(base);
    std::string tmpl = (base / "discover-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~BuildDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

AgentSession at(const fs::path& cwd, std::string agent = "Codex CLI") {
  AgentSession s;
  s.cwd = cwd.string();
  s.agent = std::move(agent);
  return s;
}

TEST(ProjectDiscovery, PathFragments) {
  struct Case {
    const char* path;
    bool excluded;
  } cases[] = {
      {"c:\\users\\me\\appdata\\local\\x", true},
      {"d:\\temp\\y\\", true},
      {"e:\\repo\\target\\debug\\z", true},
      {"c:/users/me/appdata/local/x", false},
      {"/home/me/.cache/thing", true},
      {"/tmp/work", true},
      {"/var/tmp/a", true},
      {"/usr/local/src/x", true},
      {"/home/me/.ostrand/inbox", true},
      {"/home/me/app/node_modules/x", true},
      {"/home/me/.cargo/registry/src", true},
      {"/home/me/app/target/release/x", true},
      {"/home/me/.config/opencode", true},
      {"/home/me/.local/share/x", true},
      {"/home/me/code/app", false},
      {"/srv/tmpfiles/app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_excluded_path(c.path), c.excluded) << c.path;
}

TEST(ProjectDiscovery, CandidatesFromSessionFolders) {
  BuildDir root;
  const fs::path home = root.path() / "home";
  const fs::path app = home / "code" / "App";
  const fs::path lib = home / "code" / "lib";
  const fs::path reg = home / "code" / "registered";
  fs::create_directories(app / ".git");
  write_text(app / "package.json", "{}");
  write_text(app / "CLAUDE.md", "");
  fs::create_directories(lib);
  fs::create_directories(reg);
  const fs::path stamp = home / "20240501_101530";
  const fs::path release = home / "release-2024-05-01";
  const fs::path digits = home / "12345";
  const fs::path untitled = home / "Untitled";
  const fs::path chat = home / "New Chat";
  const fs::path cn = home / "新建文件夹";
  const fs::path box = home / "box";
  for (const auto& d : {stamp, release, digits, untitled, chat, cn}) fs::create_directories(d);
  for (const char* c : {"a", "b", "c"}) write_text(box / c / "go.mod", "");
  fs::create_symlink(lib, home / "lib-link");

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
  registered.path = reg.string() + "/";
  const auto list = scan_project_candidates(sessions, {registered}, home);
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"App", "12345", "lib", "release-2024-05-01", "registered"}));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].source, "Claude Code 会话");
  EXPECT_EQ(list[0].markers, (std::vector<std::string>{".git", "package.json", "CLAUDE.md"}));
  EXPECT_TRUE(list[0].is_git);
  EXPECT_TRUE(list.back().registered);
  EXPECT_EQ(project_candidates_json({list[0]})[0].dump().substr(0, 8), R"({"path":)");
}

TEST(ProjectDiscovery, CapsAtOneHundredTwenty) {
  BuildDir root;
  std::vector<AgentSession> sessions;
  for (int i = 0; i < 150; ++i) {
    const fs::path d = root.path() / ("p" + std::to_string(1000 + i));
    fs::create_directories(d);
    sessions.push_back(at(d));
  }
  const auto list = scan_project_candidates(sessions, {}, root.path() / "home");
  ASSERT_EQ(list.size(), 120u);
  EXPECT_EQ(list.front().name, "p1000");
  EXPECT_EQ(list.back().name, "p1119");
}

}  // namespace
}  // namespace palimar::agents
