/*
 * Pins down which addresses and file names the updater accepts, without any network. The cases run
 * from the server base, through whole download URLs, to single names and path segments.
 * `trusted_update_file` answers with the file name for an accepted URL and with an empty string
 * for a refused one, so a single comparison covers both outcomes. The shared settings supply the
 * one official server and the one repository that URLs are judged against.
 */
#include "app/update_trust.h"

#include <gtest/gtest.h>

namespace palimar::app {
namespace {

UpdateSources sources() {
  UpdateSources s;
  s.official_relay_url = " https://upd.example.com:8443/relay/// ";
  s.release_repository = "ostrand/palimar";
  return s;
}

TEST(UpdateTrust, TheServerBaseIsSchemeAndAuthority) {
  EXPECT_EQ(update_server_base(" https://upd.example.com:8443/relay/// "),
            "https://upd.example.com:8443");
  EXPECT_EQ(update_server_base("http://10.0.0.1"), "http://10.0.0.1");
  EXPECT_EQ(update_server_base("wss://upd.example.com"), std::nullopt);
  // There is a scheme but no host, so there is no base to return.
  EXPECT_EQ(update_server_base("https:///path"), std::nullopt);
  EXPECT_EQ(update_server_base("  "), std::nullopt);
}

TEST(UpdateTrust, OnlyTheTwoSourcesDownloadPathsAreTrusted) {
  const std::string gh = "https://github.com/ostrand/palimar/releases/download/v0.14.0/";
  const std::string off = "https://upd.example.com:8443/app/";
  struct Case {
    std::string url;
    std::string file;  // empty: refused
  };
  // The host may differ in case, but the scheme and the repository owner may not. Dot segments,
  // encoded slashes and backslashes, queries, fragments, user names and foreign ports are each
  // refused, as is a path with one segment too many or too few. The official server's port is part
  // of the match, so the same host without 8443 fails.
  const Case cases[] = {
      {gh + "palimar-0.14.0-x86_64-linux", "palimar-0.14.0-x86_64-linux"},
      {off + "palimar-0.14.0-x86_64-linux", "palimar-0.14.0-x86_64-linux"},
      {off + "-x86_64-linux", "-x86_64-linux"},
      {"https://GitHub.com/ostrand/palimar/releases/download/v1/palimar-x86_64-linux",
       "palimar-x86_64-linux"},
      {"HTTPS://github.com/ostrand/palimar/releases/download/v1/palimar-x86_64-linux", ""},
      {"https://github.com/Ostrand/palimar/releases/download/v1/palimar-x86_64-linux", ""},
      {"http://github.com/ostrand/palimar/releases/download/v1/palimar-x86_64-linux", ""},
      {"https://github.com/ostrand/palimar/releases/download/../../other/x-x86_64-linux", ""},
      {gh + "../palimar-x86_64-linux", ""},
      {gh + "./palimar-x86_64-linux", ""},
      {"https://github.com/ostrand/palimar/releases/download/v1%2F..%2Fx/palimar-x86_64-linux", ""},
      {gh + "a%5Cpalimar-x86_64-linux", ""},
      {gh + "palimar-x86_64-linux?x=1", ""},
      {gh + "palimar-x86_64-linux#frag", ""},
      {"https://user@github.com/ostrand/palimar/releases/download/v1/palimar-x86_64-linux", ""},
      {"https://github.com:444/ostrand/palimar/releases/download/v1/palimar-x86_64-linux", ""},
      {"https://github.com.evil.example/ostrand/palimar/releases/download/v1/p-x86_64-linux", ""},
      {"https://github.com/ostrand/palimar/releases/download//palimar-x86_64-linux", ""},
      {"https://github.com/ostrand/palimar/releases/download/v1/extra/palimar-x86_64-linux", ""},
      {gh + "palimar-setup.exe", ""},
      {gh + "palimar%20x86_64-linux", ""},
      {off + "sub/palimar-0.14.0-x86_64-linux", ""},
      {off + "palimar%2F0.14.0-x86_64-linux", ""},
      {"https://upd.example.com/app/palimar-0.14.0-x86_64-linux", ""},
      {"https://other.example.com:8443/app/palimar-0.14.0-x86_64-linux", ""},
      {"https://upd.example.com:8443/app/palimar-0.14.0-x86_64-linux ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(trusted_update_file(c.url, sources()), c.file);
  }
}

TEST(UpdateTrust, PlainHttpOnlyToLoopbackAndOnlyThroughTheTestSeam) {
  UpdateSources s = sources();
  s.official_relay_url = "http://127.0.0.1:9";
  const std::string url = "http://127.0.0.1:9/app/palimar-x86_64-linux";
  // The URL matches the configured server exactly and is still refused, because it is plain HTTP.
  EXPECT_EQ(trusted_update_file(url, s), "");
  s.loopback_http = true;
  EXPECT_EQ(trusted_update_file(url, s), "palimar-x86_64-linux");
  s.official_relay_url = "http://10.1.2.3:9";
  // The flag opens loopback addresses and nothing more: this server is also the configured one,
  // yet it stays refused.
  EXPECT_EQ(trusted_update_file("http://10.1.2.3:9/app/palimar-x86_64-linux", s), "");
}

TEST(UpdateTrust, AssetNamesAndSegmentsAreChecked) {
  EXPECT_TRUE(is_update_asset_name("palimar_0.14.0-x86_64-linux"));
  EXPECT_FALSE(is_update_asset_name("palimar-0.14.0-x86_64-linux.exe"));
  EXPECT_FALSE(is_update_asset_name("palimär-x86_64-linux"));
  // The suffix has 13 characters, so this name is 108 + 13 = 121 long and refused. The next one,
  // at 107 + 13 = 120, is the longest accepted.
  EXPECT_FALSE(is_update_asset_name(std::string(108, 'a') + "-x86_64-linux"));
  EXPECT_TRUE(is_update_asset_name(std::string(107, 'a') + "-x86_64-linux"));
  EXPECT_EQ(encode_path_segment("v1.0 beta/x"), "v1.0%20beta%2Fx");
  // A segment of nothing but dots has them encoded, while the dot inside `v1.0` is left alone.
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
}

}  // namespace
}  // namespace palimar::app
