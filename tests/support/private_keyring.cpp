#include "private_keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "temp_home.h"

namespace palimar::testing {

namespace {
constexpr const char* kInner = "PALIMAR_PRIVATE_KEYRING_CHILD";
}

bool in_private_keyring() { return std::getenv(kInner) != nullptr; }

void rerun_in_private_keyring() {
  if (!platform::find_executable("dbus-run-session") ||
      !platform::find_executable("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session and gnome-keyring are needed";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  TempHome home;  // the keyring's files land in this temp profile
  platform::ProcessOptions o;
  o.argv = {"dbus-run-session",
            "--",
            "sh",
            "-c",
            // The daemon's parent returns before the secrets service is on the bus; under
            // load the test would otherwise start first and find no keyring.
            "printf palimar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
            "2>&1; i=0; while [ $i -lt 200 ]; do dbus-send --session --print-reply "
            "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
            "grep -q 'boolean true' && break; i=$((i+1)); sleep 0.05; done; exec \"$0\" \"$1\"",
            std::filesystem::read_symlink("/proc/self/exe").string(),
            filter};
  o.env = {{kInner, "1"}};
  o.timeout = std::chrono::seconds(120);
  auto r = platform::run_process(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->succeeded()) << r->out << r->err;
}

}  // namespace palimar::testing
