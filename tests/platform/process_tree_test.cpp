/*
 * Covers text that kill_process_tree must turn down, and a real shell with a sleeping child that
 * must both end. The shell is reaped with waitpid, while the grandchild is followed through /proc.
 */
#include "platform/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace palimar::platform {
namespace {

TEST(ProcessTree, RefusesWhatIsNotAPlainForeignPid) {
  for (const char* bad : {"", "0", "1", "-1", "12a", " 5", "99999999999"})
    EXPECT_FALSE(kill_process_tree(bad)) << bad;
  EXPECT_FALSE(kill_process_tree(std::to_string(::getpid())));
}

TEST(ProcessTree, KillsTheProcessAndItsChildren) {
  char tmpl[] = "/tmp/palimar-tree-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string child_file = std::string(tmpl) + "/child";
  // A shell in its own group that starts a sleeping child and records its pid.
  const std::string script = "sleep 300 & echo $! > '" + child_file + "'; wait";
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 gives the shell a new group numbered after its own pid; otherwise it would share the
  // test runner's group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t shell = 0;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  ASSERT_EQ(posix_spawnp(&shell, "sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
  posix_spawnattr_destroy(&attr);
  pid_t child = 0;
  // The shell creates the file before echo fills it, so an empty read leaves child at 0 and is
  // retried, for about 2 seconds (200 rounds of 10 ms).
  for (int i = 0; i < 200 && child == 0; ++i) {
    std::ifstream in(child_file);
    in >> child;
    if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(kill_process_tree(std::to_string(shell)));
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // The grandchild is not ours to wait for and may linger as a zombie until its new parent reaps
    // it, so state Z counts as gone, like a missing status file.
    std::ifstream st("/proc/" + std::to_string(child) + "/status");
    std::string line, state;
    while (std::getline(st, line))
      if (line.rfind("State:", 0) == 0) state = line;
    gone = !st.is_open() || state.find('Z') != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child survived";
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace palimar::platform
