// An app we open for a chat hand-over must get the accessibility variables, whichever
// way it is started: the detached start for a program, the GIO launch for a .desktop
// entry. Both read what the child really had from a file it writes itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "platform/ide_input.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IdeLaunchEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("NO_AT_BRIDGE", "1");
    env_.set("GTK_MODULES", "mine");
    env_.set("PALIMAR_API_KEY", "sk-never-passed-on");
    env_.set("IDE_LAUNCH_KEPT", "yes");
    dump_ = home_.path() / "env.txt";
    // Written whole, then renamed, so a read never sees half of it.
    script_ = home_.path() / "fake-ide";
    write("#!/bin/sh\nprintf 'ARG=%s\\n' \"$1\" > '" + dump_.string() + ".tmp'\nenv >> '" +
              dump_.string() + ".tmp'\nmv '" + dump_.string() + ".tmp' '" + dump_.string() + "'\n",
          script_);
    ::chmod(script_.c_str(), 0755);
  }

  void write(const std::string& text, const fs::path& file) {
    ASSERT_TRUE(common::write_file_atomic(file, text));
  }

  // The child's arguments and environment, once it has written them.
  std::map<std::string, std::string> seen() {
    for (int i = 0; i < 500 && !fs::exists(dump_); ++i) std::this_thread::sleep_for(10ms);
    std::map<std::string, std::string> out;
    auto text = common::read_file(dump_);
    if (!text) return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  void expect_accessible(const std::map<std::string, std::string>& env) {
    ASSERT_FALSE(env.empty()) << "the child never ran";
    EXPECT_EQ(env.count("ACCESSIBILITY_ENABLED") ? env.at("ACCESSIBILITY_ENABLED") : "", "1");
    EXPECT_EQ(env.count("GTK_MODULES") ? env.at("GTK_MODULES") : "", "mine:gail:atk-bridge");
    EXPECT_EQ(env.count("NO_AT_BRIDGE"), 0u);
    EXPECT_EQ(env.count("PALIMAR_API_KEY"), 0u);  // our secret stays with us
    EXPECT_EQ(env.count("IDE_LAUNCH_KEPT") ? env.at("IDE_LAUNCH_KEPT") : "", "yes");
  }

  palimar::testing::ScopedEnv env_;
  palimar::testing::TempHome home_;
  fs::path dump_;
  fs::path script_;
};

TEST_F(IdeLaunchEnvironment, TheDetachedStartGivesTheChildTheChange) {
  const fs::path project = home_.path() / "my project";
  fs::create_directories(project);
  ASSERT_TRUE(start_detached(script_.string(), {project.string()}, project.string(),
                             ide_accessibility_env()));
  const auto env = seen();
  expect_accessible(env);
  EXPECT_EQ(env.count("ARG") ? env.at("ARG") : "", project.string());
  EXPECT_EQ(env.count("PWD") ? env.at("PWD") : "", project.string());
}

TEST_F(IdeLaunchEnvironment, WithoutAChangeOnlyOurSecretsAreLeftOut) {
  ASSERT_TRUE(start_detached(std::vector<std::string>{script_.string(), "x"}));
  const auto env = seen();
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.count("ACCESSIBILITY_ENABLED"), 0u);
  EXPECT_EQ(env.at("NO_AT_BRIDGE"), "1");
  EXPECT_EQ(env.count("PALIMAR_API_KEY"), 0u);
}

TEST_F(IdeLaunchEnvironment, TheDesktopEntryLaunchGivesTheAppTheChange) {
  const fs::path project = home_.path() / "proj";
  fs::create_directories(project);
  const fs::path entry = home_.path() / "fake-ide.desktop";
  // Quoted: the temp folder's path may hold a space.
  write("[Desktop Entry]\nType=Application\nName=Fake IDE\nExec=\"" + script_.string() + "\" %f\n",
        entry);
  ASSERT_TRUE(opener().launch_desktop_app(entry, project, ide_accessibility_env()));
  const auto env = seen();
  expect_accessible(env);
  EXPECT_EQ(env.count("ARG") ? env.at("ARG") : "", project.string());
}

}  // namespace
}  // namespace palimar::platform
