/*
 * Puts a fake x-terminal-emulator first on PATH and checks what launch_in_terminal passes to it,
 * and that the launch is refused while neither display variable is set.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;

TEST(Terminal, StartsTheTerminalWithTheScriptAndRefusesWithoutADisplay) {
  palimar::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path record = dir.path() / "argv.txt";
  // The script writes its folder and one bracketed line per argument to a .tmp file, then renames
  // it, so the polling loop below never sees a half-written record.
  palimar::testing::write_text(bin / "x-terminal-emulator",
                               "#!/bin/sh\npwd > '" + record.string() +
                                   ".tmp'\nfor a in \"$@\"; do echo \"[$a]\" >> '" +
                                   record.string() + ".tmp'; done\nmv '" + record.string() +
                                   ".tmp' '" + record.string() + "'\n");
  fs::permissions(bin / "x-terminal-emulator", fs::perms(0755));
  palimar::testing::ScopedEnv env;
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  EXPECT_FALSE(launch_in_terminal("/s.sh", "t", dir.path().string()));
  env.set("DISPLAY", ":99");
  // The apostrophe and spaces would split or break the path if it went through a shell unquoted;
  // it must arrive as one bracketed argument.
  ASSERT_TRUE(launch_in_terminal("/tmp/it's a script.sh", "Palimar · Codex", dir.path().string()));
  // The launch can return before the script is done, so allow about 3 seconds.
  for (int i = 0; i < 300 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(palimar::testing::read_text(record),
            dir.path().string() +
                "\n[-T]\n[Palimar · Codex]\n[-e]\n[bash]\n[--noprofile]\n[--norc]\n[/tmp/it's a "
                "script.sh]\n");
}

}  // namespace
}  // namespace palimar::platform
