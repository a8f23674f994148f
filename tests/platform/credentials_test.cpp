#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;

// The checks that need a keyring run in a child of this test program inside its own
// session bus with a fresh, unlocked gnome-keyring, so no test touches a real keyring.
constexpr const char* kInner = "PALIMAR_KEYRING_CHILD";

TEST(Credentials, RoundTripInAPrivateKeyring) {
  if (std::getenv(kInner)) {
    EXPECT_EQ(*read_credential("github-token"), std::nullopt);
    ASSERT_TRUE(store_credential("github-token", "secret one"));
    ASSERT_TRUE(store_credential("assistant-api-key", "другой 密钥"));
    EXPECT_EQ(*read_credential("github-token"), "secret one");
    ASSERT_TRUE(store_credential("github-token", "secret two"));  // replaced, not added
    EXPECT_EQ(*read_credential("github-token"), "secret two");
    EXPECT_EQ(*read_credential("assistant-api-key"), "другой 密钥");
    ASSERT_TRUE(delete_credential("github-token"));
    EXPECT_EQ(*read_credential("github-token"), std::nullopt);
    EXPECT_TRUE(delete_credential("github-token"));
    return;
  }
  if (!find_executable("dbus-run-session") || !find_executable("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session and gnome-keyring are needed";
  testing::TempHome home;  // the keyring's files land in the temp profile
  ProcessOptions o;
  o.argv = {"dbus-run-session",
            "--",
            "sh",
            "-c",
            "printf palimar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
            "2>&1; exec \"$0\" "
            "--gtest_filter=Credentials.RoundTripInAPrivateKeyring",
            fs::read_symlink("/proc/self/exe").string()};
  o.env = {{kInner, "1"}};
  o.timeout = std::chrono::seconds(60);
  auto r = run_process(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->succeeded()) << r->out << r->err;
}

TEST(Credentials, NoSessionBusIsAnErrorNeverASilentSuccess) {
  if (std::getenv(kInner)) GTEST_SKIP();
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palimar-bus");
  EXPECT_FALSE(store_credential("github-token", "x"));
  EXPECT_FALSE(read_credential("github-token"));
}

}  // namespace
}  // namespace palimar::platform
