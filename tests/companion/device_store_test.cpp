/*
 * Checks how linked devices are kept: the JSON file's exact form, what a damaged file loads as,
 * how a request updates its device, and where the secrets live. The tests save or write a file,
 * let the secret store act on it, and load it again, so what they compare is what reached the
 * disk. Secrets belong in the desktop keyring; the file holds one only until the keyring has taken
 * it. The last tests cover scope matching and the masking of a pairing payload in redacted text.
 */
#include "companion/device_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/file_io.h"
#include "common/redact.h"
#include "companion/companion.h"
#include "support/private_keyring.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

// Reads the raw text rather than the parsed store, for checks on layout and on leftovers the
// loader would hide. A missing file gives an empty string.
std::string file_text() {
  std::ifstream in(device_store_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes a device that has not paired yet and holds the default scopes. Its secret is left empty; a
// test that needs one sets it afterwards.
Device waiting(std::string id, int64_t expires) {
  Device d;
  d.id = std::move(id);
  d.expires_at = expires;
  d.scopes = default_device_scopes();
  return d;
}

TEST(CompanionDeviceStore, FileFormatDefaultsAndDamage) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  // No file exists yet, and that loads as an empty store with port 0 and no LAN reach rather than
  // as an error.
  DeviceStore empty = load_device_store();
  EXPECT_TRUE(empty.devices.empty());
  EXPECT_EQ(empty.port, 0);
  EXPECT_FALSE(empty.lan);

  DeviceStore s;
  s.devices.push_back(waiting("0123456789abcdef", 5));
  s.port = 8790;
  s.lan = true;
  ASSERT_TRUE(companion.secrets().save(s));
  // The whole text is compared, which pins key names, key order, indentation and the missing final
  // newline; a change to any of them changes the format on disk.
  EXPECT_EQ(
      file_text(),
      "{\n  \"devices\": [\n    {\n      \"id\": \"0123456789abcdef\",\n      \"name\": \"\",\n"
      "      \"secret\": \"\",\n      \"createdAt\": 0,\n      \"expiresAt\": 5,\n"
      "      \"lastSeenAt\": 0,\n      \"revoked\": false,\n      \"paired\": false,\n"
      "      \"scopes\": [\n        \"read\",\n        \"capture\",\n        \"run\",\n"
      "        \"manage\"\n      ],\n      \"lastPeer\": \"\"\n    }\n  ],\n"
      "  \"port\": 8790,\n  \"lan\": true\n}");

  // A missing scopes key means the four defaults, while an empty list stays empty. In the sixth
  // case the first device is complete, yet the second has no id and the load gives 0 devices, not
  // 1: one bad entry discards the whole list.
  const struct {
    const char* text;
    size_t devices;
    std::vector<std::string> scopes;
  } cases[] = {
      {R"({"devices":[{"id":"a","secret":""}]})", 1, {"read", "capture", "run", "manage"}},
      {R"({"devices":[{"id":"a","secret":"","scopes":[]}],"extra":1})", 1, {}},
      // Damaged scope lists grant nothing rather than everything.
      {R"({"devices":[{"id":"a","secret":"","scopes":[1]}]})", 1, {}},
      {R"({"devices":[{"id":"a","secret":"","scopes":["read",1]}]})", 1, {}},
      {R"({"devices":[{"id":"a","secret":"","scopes":"all"}]})", 1, {}},
      {R"({"devices":[{"id":"a","secret":""},{"secret":""}]})", 0, {}},
      {R"({"devices":[{"id":"a"}]})", 0, {}},
      {"not json", 0, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(common::write_file_atomic(device_store_path(), c.text));
    DeviceStore loaded = load_device_store();
    // Has to stop the test on a mismatch, because the next check indexes the first device.
    ASSERT_EQ(loaded.devices.size(), c.devices) << c.text;
    if (c.devices) {
      EXPECT_EQ(loaded.devices[0].scopes, c.scopes) << c.text;
    }
  }
}

// Walks one file through successive requests, so each step depends on the devices the step before
// left there. The time is passed in, which makes the expected expiries exact.
TEST(CompanionDeviceStore, TouchPairsRevokesOthersAndSlidesTheExpiry) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  const int64_t now = 1'800'000'000'000;
  // 24 * 60 * 60 * 1000 milliseconds.
  const int64_t day = 86'400'000;
  DeviceStore s;
  // Eight days left and the six used further down lie on either side of the point where a request
  // starts to extend the expiry.
  Device a = waiting("aaaaaaaaaaaaaaaa", now + 8 * day);
  a.paired = true;
  Device b = waiting("bbbbbbbbbbbbbbbb", now + 6 * day);
  b.paired = true;
  b.revoked = true;
  // Not paired, with one second left to do so.
  Device c = waiting("cccccccccccccccc", now + 1000);
  s.devices = {a, b, c};
  ASSERT_TRUE(companion.secrets().save(s));

  // A paired device with 8 days left keeps its expiry; only the bookkeeping changes.
  companion.secrets().touch("aaaaaaaaaaaaaaaa", "192.168.1.9", std::string("  Pixel  "), now);
  DeviceStore after = load_device_store();
  EXPECT_EQ(after.devices[0].expires_at, now + 8 * day);
  // The name the phone sent loses its surrounding spaces before it is stored.
  EXPECT_EQ(after.devices[0].name, "Pixel");
  EXPECT_EQ(after.devices[0].last_peer, "192.168.1.9");
  EXPECT_EQ(after.devices[0].last_seen_at, now);

  // Five seconds later with nothing new: the file is not written again.
  const std::string before = file_text();
  ::unlink(device_store_path().c_str());
  companion.secrets().touch("aaaaaaaaaaaaaaaa", "192.168.1.9", std::nullopt, now + 5000);
  EXPECT_FALSE(std::filesystem::exists(device_store_path()));
  // Puts the three devices back for the steps that follow.
  ASSERT_TRUE(common::write_file_atomic(device_store_path(), before));

  // The waiting phone's first request pairs it and revokes the paired one.
  companion.secrets().touch("cccccccccccccccc", "10.0.0.2", std::nullopt, now);
  after = load_device_store();
  EXPECT_TRUE(after.devices[2].paired);
  // Pairing swaps the one second that was left for the full paired lifetime.
  EXPECT_EQ(after.devices[2].expires_at, now + kPairedLifetimeMs);
  // Devices keep the order they were saved in, so index 0 is still the phone that was paired
  // before; pairing a new one takes its access away.
  EXPECT_TRUE(after.devices[0].revoked);

  // With 6 days left the expiry moves to now + 30 days; a far-past expiry cannot overflow.
  after.devices[2].expires_at = now + 6 * day;
  // Subtracting INT64_MIN from now gives a result too large for int64_t, so a plain difference for
  // the time since the last request would overflow. The request must still count as a later one
  // and store now.
  after.devices[2].last_seen_at = INT64_MIN;
  ASSERT_TRUE(companion.secrets().save(after));
  companion.secrets().touch("cccccccccccccccc", "10.0.0.2", std::nullopt, now);
  EXPECT_EQ(load_device_store().devices[2].expires_at, now + kPairedLifetimeMs);
  EXPECT_EQ(load_device_store().devices[2].last_seen_at, now);
}

TEST(CompanionDeviceStore, WithoutAKeyringSecretsStayOutOfReachAndTheFileIsKept) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  palimar::testing::ScopedEnv env;
  // Nothing listens at that path, so the keyring cannot be reached over D-Bus while this value is
  // set.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palimar-bus");
  DeviceStore s;
  Device d = waiting("dddddddddddddddd", 0);
  d.secret = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  s.devices = {d};
  // A save that cannot put the secret into the keyring writes nothing.
  auto saved = companion.secrets().save(s);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("保存配对信息失败：")) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(device_store_path()));

  // A secret an older build left in the file stays there, and stays the device's, until
  // the keyring takes it; the bookkeeping of its requests is still written.
  ASSERT_TRUE(common::write_file_atomic(
      device_store_path(),
      R"({"devices":[{"id":"dddddddddddddddd","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]})"));
  companion.secrets().migrate();
  DeviceStore loaded = load_device_store();
  ASSERT_EQ(loaded.devices.size(), 1u);
  EXPECT_EQ(loaded.devices[0].secret, d.secret);
  // The device's key can still be read while its text is in the file, so a desktop without a
  // keyring goes on serving a phone linked earlier.
  EXPECT_EQ(companion.secrets().read(loaded.devices[0]), std::string(32, '\0'));
  companion.secrets().touch("dddddddddddddddd", "10.0.0.3", std::nullopt, 1'800'000'000'000);
  loaded = load_device_store();
  // The request rewrote the file for the new peer, and that write has to carry the secret along;
  // dropping it would unlink the phone for good.
  EXPECT_EQ(loaded.devices[0].secret, d.secret);
  EXPECT_EQ(loaded.devices[0].last_peer, "10.0.0.3");
}

TEST(CompanionDeviceStore, AFileSecretMovesToTheKeyringOnceItTakesIt) {
  Companion companion;
  // The steps below need a keyring that accepts secrets. Without the private one the test is
  // handed to a rerun that has it, and this run ends here.
  if (!palimar::testing::in_private_keyring()) return palimar::testing::rerun_in_private_keyring();
  palimar::testing::TempHome home;
  home.data_dir();
  ASSERT_TRUE(common::write_file_atomic(
      device_store_path(),
      R"({"devices":[{"id":"eeeeeeeeeeeeeeee","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","paired":true,"expiresAt":9000000000000}]})"));
  // A request moves it when the start could not.
  companion.secrets().touch("eeeeeeeeeeeeeeee", "10.0.0.4", std::nullopt, 1'800'000'000'000);
  const DeviceStore loaded = load_device_store();
  ASSERT_EQ(loaded.devices.size(), 1u);
  // migrate() is not called in this test, so the request alone has emptied the field.
  EXPECT_EQ(loaded.devices[0].secret, "");
  // Searches the raw text for a part of the secret, which would also find a copy left under some
  // other key.
  EXPECT_EQ(file_text().find("AAAAAAAAAAAA"), std::string::npos);
  // The file no longer holds the secret, so these bytes can only have come from the keyring.
  EXPECT_EQ(companion.secrets().read(loaded.devices[0]), std::string(32, '\0'));
}

// An empty list grants nothing, "all" covers a scope it does not name, and names are compared with
// case, so "Read" does not grant "read".
TEST(CompanionDeviceStore, ScopeTest) {
  EXPECT_FALSE(device_has_scope({}, "manage"));
  EXPECT_FALSE(device_has_scope({}, "read"));
  EXPECT_TRUE(device_has_scope({"all"}, "run"));
  EXPECT_TRUE(device_has_scope({"read"}, "read"));
  EXPECT_FALSE(device_has_scope({"read"}, "run"));
  EXPECT_FALSE(device_has_scope({"Read"}, "read"));
}

}  // namespace
}  // namespace palimar::companion

namespace palimar::companion {
namespace {

// The payload is JSON text, so the secret has to be recognised inside a longer line and under its
// key. The device id must survive, or a redacted log could no longer tell which device it speaks
// of.
TEST(CompanionSecrets, APairingPayloadIsMaskedWhereverTextIsRedacted) {
  const std::string payload =
      R"({"deviceId":"0123456789abcdef","expiresAt":1,"name":"x","secret":"qB3JiDa8hmH4Y7VGJCLoILRSVo4KCE2MhWWptnNqW6U","urls":[],"v":2})";
  const std::string masked = common::redact_secrets(payload, "[redacted]");
  EXPECT_EQ(masked.find("qB3JiDa8hmH4Y7VGJCLoILRSVo4KCE2MhWWptnNqW6U"), std::string::npos);
  EXPECT_NE(masked.find("[redacted]"), std::string::npos);
  EXPECT_NE(masked.find("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace palimar::companion
