#include "assistant/assistant_key.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "assistant_fixture.h"
#include "platform/process.h"
#include "support/scoped_env.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

class AssistantKey : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::KeyStoreScope keys;
  testing::ScopedEnv env;
  void SetUp() override { env.unset("PALIMAR_API_KEY"); }
  AssistantStatus status() { return keys.ring->resolve(store::load_config()); }
};

TEST_F(AssistantKey, SourcesAreAskedMemoryThenKeyringThenEnvironmentThenLocal) {
  testing::write_assistant_config("https://api.example.com/v1");
  EXPECT_EQ(status().key_source, "none");
  EXPECT_FALSE(status().key_present);
  EXPECT_EQ(status().detail, "已启用，但还没有 API Key；填入后会保存到系统凭据管理器");

  env.set("PALIMAR_API_KEY", "  env-key ");
  EXPECT_EQ(status().key_source, "env");
  EXPECT_EQ(status().detail, "使用环境变量 PALIMAR_API_KEY");
  EXPECT_EQ(keys.ring->api_key("https://api.example.com/v1"), "env-key");

  keys.keys.entries["assistant-api-key"] = " \t ";  // blank counts as none
  EXPECT_EQ(status().key_source, "env");
  keys.keys.entries["assistant-api-key"] = "stored";
  EXPECT_EQ(status().key_source, "keyring");
  EXPECT_EQ(status().detail, "密钥已保存在系统凭据管理器");

  auto set = keys.ring->set(std::string("  typed  "));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->key_source, "memory");
  EXPECT_EQ(keys.keys.entries["assistant-api-key"], "typed");
  EXPECT_EQ(keys.ring->api_key("https://api.example.com/v1"), "typed");
  // The status never carries the key.
  EXPECT_EQ(common::dump_json(assistant_status_to_value(*set)).find("typed"), std::string::npos);

  for (const std::optional<std::string>& clear :
       {std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>()}) {
    ASSERT_TRUE(keys.ring->set(std::string("again")));
    auto cleared = keys.ring->set(clear);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->key_source, "env");
    EXPECT_EQ(keys.keys.entries.count("assistant-api-key"), 0u);
  }
  env.unset("PALIMAR_API_KEY");
  testing::write_assistant_config("http://LOCALHOST:8080/v1", "m", false);
  EXPECT_EQ(status().key_source, "local");
  EXPECT_TRUE(status().key_present);
  EXPECT_EQ(status().detail, "未启用：在设置中打开 API 助理后可用");
}

TEST_F(AssistantKey, AFailedKeyringChangeIsReportedAndNotCalledSaved) {
  testing::write_assistant_config("https://api.example.com/v1");
  keys.keys.fail = true;
  auto set = keys.ring->set(std::string("typed"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "保存密钥到系统凭据管理器失败：the keyring is locked");
  // What this run uses is said truthfully: the key lives only in memory now.
  auto s = status();
  EXPECT_EQ(s.key_source, "memory");
  EXPECT_EQ(s.detail, "密钥只在本次运行内存中：系统凭据管理器不可用，重启后需要重新填入");
  auto cleared = keys.ring->set(std::nullopt);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().rfind("保存密钥到系统凭据管理器失败：", 0), 0u);
}

TEST_F(AssistantKey, AKeyIsNotSentToAnotherOriginThanTheOneItWasTypedFor) {
  testing::write_assistant_config("https://api.one.example/v1");
  ASSERT_TRUE(keys.ring->set(std::string("key-one")));
  EXPECT_EQ(keys.ring->api_key("https://api.one.example/v1/"), "key-one");
  testing::write_assistant_config("https://api.two.example/v1");
  EXPECT_EQ(keys.ring->api_key("https://api.two.example/v1"), std::nullopt);
  auto s = status();
  EXPECT_EQ(s.key_source, "none");
  EXPECT_EQ(s.detail, "API 地址已更改：旧密钥不会发往新地址，请重新填入密钥");
  // After a restart the stored key keeps its binding.
  keys.restart();
  EXPECT_EQ(keys.ring->api_key("https://api.two.example/v1"), std::nullopt);
  EXPECT_EQ(keys.ring->api_key("https://api.one.example/v1"), "key-one");
  // A key stored without a binding is used wherever the base points.
  keys.keys.entries.erase("assistant-api-key-origin");
  EXPECT_EQ(keys.ring->api_key("https://api.two.example/v1"), "key-one");
}

// A key typed in one application is that application's: another one, over a keyring
// that did not take it, has none.
TEST_F(AssistantKey, ATypedKeyBelongsToItsOwnApplication) {
  testing::write_assistant_config("https://api.example.com/v1");
  keys.keys.fail = true;
  ASSERT_FALSE(keys.ring->set(std::string("typed")));
  EXPECT_EQ(keys.ring->api_key("https://api.example.com/v1"), "typed");
  testing::MemoryKeyStore empty;
  const AssistantKeys other(empty);
  EXPECT_EQ(other.api_key("https://api.example.com/v1"), std::nullopt);
  EXPECT_EQ(other.resolve(store::load_config()).key_source, "none");
}

TEST(AssistantKeyHosts, LoopbackIsDecidedByTheParsedHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:11434/v1", true},
      {"http://LOCALHOST:8080/v1", true},
      {"http://[::1]:1234/v1", true},
      {"https://127.5.6.7/v1", true},
      {"http://127.0.0.1.example.com/v1", false},
      {"https://example.com/localhost/v1", false},
      {"http://localhost.evil.example/v1", false},
      {"https://user@127.0.0.1/x", true},
      {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_base_url(url), loopback) << url;
}

// The real keyring: a child of this program inside its own session bus with a fresh,
// unlocked gnome-keyring.
constexpr const char* kInner = "PALIMAR_ASSISTANT_KEYRING_CHILD";

TEST(AssistantKeyring, TheTypedKeyIsFoundInTheKeyringAfterARestart) {
  if (std::getenv(kInner)) {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.unset("PALIMAR_API_KEY");
    testing::write_assistant_config("https://api.example.com/v1");
    auto ring = std::make_unique<AssistantKeys>();
    auto set = ring->set(std::string(" real-keyring-key "));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->key_source, "memory");
    ring = std::make_unique<AssistantKeys>();  // as after a restart
    auto s = ring->resolve(store::load_config());
    EXPECT_EQ(s.key_source, "keyring");
    EXPECT_EQ(ring->api_key("https://api.example.com/v1"), "real-keyring-key");
    ASSERT_TRUE(ring->set(std::nullopt));
    EXPECT_EQ(ring->resolve(store::load_config()).key_source, "none");
    return;
  }
  if (!platform::find_executable("dbus-run-session") ||
      !platform::find_executable("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session and gnome-keyring are needed";
  testing::TempHome home;
  platform::ProcessOptions o;
  o.argv = {"dbus-run-session",
            "--",
            "sh",
            "-c",
            "printf palimar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
            "2>&1; exec \"$0\" "
            "--gtest_filter=AssistantKeyring.TheTypedKeyIsFoundInTheKeyringAfterARestart",
            fs::read_symlink("/proc/self/exe").string()};
  o.env = {{kInner, "1"}};
  o.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->succeeded()) << r->out << r->err;
}

}  // namespace
}  // namespace palimar::assistant
