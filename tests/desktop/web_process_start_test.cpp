#include "desktop/web_process_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scoped_env.h"

namespace palimar::desktop {
namespace {

std::string preload_now() {
  const char* v = std::getenv("LD_PRELOAD");
  return v ? v : "";
}

TEST(WebProcessStart, PreloadListNamesLoadedLibrariesByTheirPaths) {
  const std::string libc = preload_list({"libc.so.6"});
  ASSERT_FALSE(libc.empty());
  EXPECT_EQ(libc.front(), '/');
  EXPECT_TRUE(libc.ends_with("/libc.so.6")) << libc;
  EXPECT_EQ(preload_list({"libnot-loaded-here.so.1"}), "");
  EXPECT_EQ(preload_list({"libnot-loaded-here.so.1", "libc.so.6"}), libc);
  // A name is matched whole, not as the end of another library's name.
  EXPECT_EQ(preload_list({"c.so.6"}), "");
}

TEST(WebProcessStart, TheHelpersGetTheVoiceOnlyWhileTheyStart) {
  testing::ScopedEnv env;
  env.unset("LD_PRELOAD");
  // This program links the desktop layer, so it has the voice wherever the build found it.
  const std::string voice = preload_list({"libflite_cmu_time_awb.so.1"});
  std::string during = "not called";
  start_web_processes([&] { during = preload_now(); });
  EXPECT_EQ(during, voice);
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
}

TEST(WebProcessStart, AUsersOwnPreloadIsLeftAsItIs) {
  testing::ScopedEnv env;
  env.set("LD_PRELOAD", "/opt/tools/libtrace.so");
  std::string during;
  start_web_processes([&] { during = preload_now(); });
  EXPECT_EQ(during, "/opt/tools/libtrace.so");
  EXPECT_EQ(preload_now(), "/opt/tools/libtrace.so");
}

}  // namespace
}  // namespace palimar::desktop
