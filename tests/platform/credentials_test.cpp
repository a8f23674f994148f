#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "support/private_keyring.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;

// The checks that need a keyring run in a child of this test program inside its own
// session bus with a fresh, unlocked gnome-keyring, so no test touches a real keyring.
TEST(Credentials, RoundTripInAPrivateKeyring) {
  if (!testing::in_private_keyring()) return testing::rerun_in_private_keyring();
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
}

TEST(Credentials, NoSessionBusIsAnErrorNeverASilentSuccess) {
  if (testing::in_private_keyring()) GTEST_SKIP();
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palimar-bus");
  EXPECT_FALSE(store_credential("github-token", "x"));
  EXPECT_FALSE(read_credential("github-token"));
}

}  // namespace
}  // namespace palimar::platform
