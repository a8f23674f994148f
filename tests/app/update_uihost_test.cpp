// The whole update through the test host: a copy of palimar-uihost, pointed at a loopback
// GitHub stand-in, checks, installs, ends, and its copy is replaced by the new program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/crypto.h"
#include "common/json.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;
using palimar::testing::ServedAnswer;
using palimar::testing::ServedRequest;
using palimar::testing::TestCa;
using palimar::testing::TestHttpServer;

constexpr const char* kAsset = "palimar-0.14.0-x86_64-linux";

// Runs the check and the install inside a separate process, because the replacement must wait for
// that process to end. The new program is a script that writes a marker, which is how the test
// sees that it was started.
TEST(UiHostUpdate, ACheckedReleaseReplacesACopiedProgramWhichThenStarts) {
  palimar::testing::TempHome home;
  TestCa ca;
  const fs::path marker = home.path() / "new-version";
  const std::string program_body = "#!/bin/sh\nprintf '0.14.0' > '" + marker.string() + "'\n";
  const std::string digest = palimar::common::sha256_hex(program_body);
  // The port is known once the server exists, but the answers must contain it. The handler
  // therefore holds a reference and reads the string per request; it is filled in right after
  // construction, before the host starts.
  std::string origin;
  TestHttpServer github(
      [&](const ServedRequest& r) {
        ServedAnswer a;
        if (r.target == "/repos/ostrand/palimar/releases/latest") {
          a.body =
              Json{{"tag_name", "v0.14.0"},
                   {"html_url", origin + "/ostrand/palimar/releases/tag/v0.14.0"},
                   {"assets",
                    Json::array(
                        {{{"name", kAsset},
                          {"browser_download_url",
                           origin + "/ostrand/palimar/releases/download/v0.14.0/" + kAsset}}})}}
                  .dump();
        } else if (r.target == "/ostrand/palimar/releases/download/v0.14.0/latest-linux.json") {
          // The release entry carries no digest itself, so the host has to fetch this file to
          // obtain one.
          a.body = Json{{"sha256", digest}}.dump();
        } else if (r.target ==
                   std::string("/ostrand/palimar/releases/download/v0.14.0/") + kAsset) {
          a.body = program_body;
        } else {
          // Any target the update does not need gets a 404.
          a.status = 404;
        }
        return a;
      },
      ca.issue_server_identity());
  origin = github.origin();

  // A copy is used because the program file gets overwritten. Its folder name has blanks, quotes
  // and a dollar sign, which the hand-over has to carry through unchanged.
  const fs::path copy = home.path() / "installed 'palimar' $HOME" / "palimar-uihost";
  fs::create_directories(copy.parent_path());
  fs::copy_file(palimar::testing::uihost_binary(), copy);
  fs::permissions(copy, fs::perms(0755));
  const fs::path sources = home.path() / "update-sources.json";
  palimar::testing::write_text(sources, Json{{"officialRelayUrl", ""},
                                             {"githubApiOrigin", origin},
                                             {"githubWebOrigin", origin},
                                             {"githubTrustPem", ca.cert_pem()},
                                             {"releaseRepository", "ostrand/palimar"},
                                             {"updateDir", (home.path() / "upd").string()}}
                                            .dump());
  {
    palimar::testing::UiHostProcess host({"--update-sources", sources.string()}, copy);
    ASSERT_TRUE(host.ready()) << host.line();
    const Json info = host.invoke("check_app_update", Json::object());
    ASSERT_TRUE(info.contains("ok")) << info.dump();
    EXPECT_EQ(info["ok"]["hasUpdate"], true);
    EXPECT_EQ(info["ok"]["latest"], "v0.14.0");
    EXPECT_EQ(info["ok"]["sha256"], digest);
    // URL and digest are passed back exactly as the check returned them, since an install is
    // matched against the last offer.
    const Json installed = host.invoke(
        "install_app_update", {{"url", info["ok"]["assetUrl"]}, {"sha256", info["ok"]["sha256"]}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ(installed["ok"], (home.path() / "upd" / kAsset).string());
    // The install has succeeded, but the host is still running, so its file must not have been
    // replaced yet.
    EXPECT_NE(palimar::testing::read_text(copy), program_body);
    // Closing its input makes the host end, and its end lets the replacement go ahead.
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
  }
  // The host no longer exists to report progress, so the test polls for the marker, for up to 30
  // seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(palimar::testing::read_text(marker), "0.14.0");
  EXPECT_EQ(palimar::testing::read_text(copy), program_body);
  // The new file has the mode the copy was given above.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace
