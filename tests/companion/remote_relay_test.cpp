/*
 * Checks how ensure_remote_relay_url turns a base address and the saved config into a room
 * address, how relay_socket_url derives the socket address, and how restart treats settings that
 * leave it nothing to do. The config on disk is the shared state, so a save has to succeed before
 * the call that follows it means anything.
 */
#include "companion/remote_relay.h"

#include <gtest/gtest.h>

#include <regex>

#include "companion/companion.h"
#include "store/config.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

TEST(CompanionRemoteRelay, RoomAddressesAreMadeKeptAndMoved) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  EXPECT_EQ(companion.remote_relay().status()["connected"], false);

  // The three trailing slashes are dropped before /v1/room/ is added. The new room has 16 hex
  // digits and its key 32.
  auto made = ensure_remote_relay_url("https://r.example///");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(
      std::regex_match(*made, std::regex("https://r\\.example/v1/room/[0-9a-f]{16}/[0-9a-f]{32}")))
      << *made;
  EXPECT_EQ(store::load_config().relay_remote_url, *made);

  // Under the same base: kept as it is, trimmed.
  store::Config c = store::load_config();
  // The return value is trimmed, while the stored text keeps its blanks and its slash.
  c.relay_remote_url = "  " + *made + "/ ";
  ASSERT_TRUE(store::save_config(c));
  EXPECT_EQ(ensure_remote_relay_url("https://r.example").value(), *made);
  EXPECT_EQ(store::load_config().relay_remote_url, "  " + *made + "/ ");

  // Under another base: the same room and key move along.
  c.relay_remote_url = "https://old.example/x/room/ROOM/KEY/extra";
  // Only the two parts after /room/ survive: the old /x prefix and the trailing /extra are
  // dropped, and the scheme comes from the new base.
  ASSERT_TRUE(store::save_config(c));
  EXPECT_EQ(ensure_remote_relay_url("http://new.example").value(),
            "http://new.example/v1/room/ROOM/KEY");
  // An empty room, a missing key and an address without a scheme cannot be moved, so a new room
  // and key are made.
  for (const char* broken : {"https://old.example/room//KEY", "https://old.example/room/ROOM",
                             "old.example/room/ROOM/KEY"}) {
    c.relay_remote_url = broken;
    ASSERT_TRUE(store::save_config(c));
    auto fresh = ensure_remote_relay_url("https://b.example");
    ASSERT_TRUE(fresh);
    // The length tells new from moved: 49 characters after the prefix, where ROOM/KEY would be 8.
    EXPECT_EQ(fresh->size(), std::string("https://b.example/v1/room/").size() + 16 + 1 + 32)
        << broken;
  }
  // A base that is only a prefix of the stored host's name is another relay: the room
  // moves onto the base that was asked for.
  c.relay_remote_url = "https://r.example.evil/v1/room/ROOM/KEY";
  // A plain prefix comparison would keep the old host here, because the stored address begins with
  // the text of the base.
  ASSERT_TRUE(store::save_config(c));
  EXPECT_EQ(ensure_remote_relay_url("https://r.example").value(),
            "https://r.example/v1/room/ROOM/KEY");
  EXPECT_EQ(store::load_config().relay_remote_url, "https://r.example/v1/room/ROOM/KEY");
  // Only the leading scheme is mapped.
  EXPECT_EQ(relay_socket_url("https://a.example/v1/room/http://x/k"),
            "wss://a.example/v1/room/http://x/k/socket");
  EXPECT_EQ(relay_socket_url("wss://a.example/v1/room/r/k"), "wss://a.example/v1/room/r/k/socket");
  EXPECT_EQ(relay_socket_url(" https://b.example/v1/room/a/b/ "),
            "wss://b.example/v1/room/a/b/socket");
  EXPECT_EQ(relay_socket_url("http://b.example/v1/room/a/b"), "ws://b.example/v1/room/a/b/socket");
  // A blank address is refused instead of being dialled.
  EXPECT_FALSE(companion.remote_relay().start("  "));
}

TEST(CompanionRemoteRelay, RestartWithoutABaseOrWithTheCompanionOffStaysStopped) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  store::Config c = store::load_config();
  // Blank after trimming or nothing but slashes counts as no base, and restart then succeeds with
  // a stopped status instead of an error.
  for (const char* base : {"", "  ", "///"}) {
    c.relay_remote_base = base;
    ASSERT_TRUE(store::save_config(c));
    auto status = companion.remote_relay().restart();
    ASSERT_TRUE(status) << base;
    EXPECT_EQ((*status)["connected"], false);
    EXPECT_EQ((*status)["detail"], "已断开");
    EXPECT_EQ(store::load_config().relay_remote_url, "") << "nothing saved for " << base;
  }
  // A relay on this machine that nobody serves: the suite never dials out.
  c.relay_remote_base = "http://127.0.0.1:1/";
  // With the companion off, restart succeeds but makes no room, so the saved address stays empty.
  c.companion_enabled = false;
  ASSERT_TRUE(store::save_config(c));
  ASSERT_TRUE(companion.remote_relay().restart());
  EXPECT_EQ(store::load_config().relay_remote_url, "");
  c.companion_enabled = true;
  ASSERT_TRUE(store::save_config(c));
  auto started = companion.remote_relay().restart();
  ASSERT_TRUE(started);
  EXPECT_TRUE((*started)["url"].get<std::string>().starts_with("http://127.0.0.1:1/v1/room/"));
  companion.remote_relay().stop();
  // Waiting after stop keeps a relay thread from still running when the companion and the
  // temporary home are destroyed.
  EXPECT_TRUE(companion.remote_relay().wait_for_threads(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace palimar::companion
