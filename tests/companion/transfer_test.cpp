#include "companion/transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/base64.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturingWriter;
using testing::reply_text;

struct Answer {
  uint16_t status;
  Json body;
};

Answer call(const std::string& route, const Json& body) {
  DeviceAuth auth{"0123456789abcdef", {"all"}, std::string(32, 'k'), "n"};
  common::IncomingRequest request;
  request.method = "POST";
  CapturingWriter writer;
  route_companion_api(writer, request, "/companion/v1/" + route, auth, body);
  return {writer.status, Json::parse(reply_text(writer, auth.secret))};
}

TEST(CompanionTickets, SingleUseKindAndExpiry) {
  palimar::testing::ScopedClock clock;
  TransferTicket download;
  download.target = "/tmp/x";
  auto d = issue_transfer_ticket(download);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 32u);
  TransferTicket upload;
  upload.target = "/tmp/y";
  upload.name = "y";
  auto u = issue_transfer_ticket(upload);
  // The wrong kind leaves the ticket in place.
  EXPECT_FALSE(take_transfer_ticket(*d, true));
  EXPECT_TRUE(take_transfer_ticket(*d, false));
  EXPECT_FALSE(take_transfer_ticket(*d, false)) << "single use";
  clock->advance(60s);
  EXPECT_FALSE(take_transfer_ticket(*u, true)) << "expired at 60 s";

  EXPECT_EQ(ticket_from_query("/r?a=1&ticket=abc&ticket=def"), "abc");
  EXPECT_EQ(ticket_from_query("/r?ticket"), "");
  EXPECT_EQ(ticket_from_query("/r?ticket=a%20b"), "a%20b");
  EXPECT_EQ(ticket_from_query("/r?tickets=1"), std::nullopt);
  EXPECT_EQ(ticket_from_query("/r"), std::nullopt);
}

TEST(CompanionUploads, NamesAndSizeBoundaries) {
  palimar::testing::TempHome home;
  home.data_dir();
  EXPECT_EQ(sanitize_upload_name("../a:b?.txt"), ".._a_b_.txt");
  EXPECT_EQ(sanitize_upload_name("报告 (1).pdf"), "报告 (1).pdf");
  EXPECT_EQ(sanitize_upload_name("a\nb"), "a_b");

  const struct {
    size_t size;
    uint16_t status;
  } uploads[] = {{kUploadLimit, 200}, {kUploadLimit + 1, 413}};
  std::vector<std::string> paths;
  for (const auto& u : uploads) {
    Answer a = call("upload", Json{{"name", "big.bin"},
                                   {"data", common::base64_encode(std::string(u.size, 'u'))}});
    EXPECT_EQ(a.status, u.status) << u.size;
    if (a.status == 200) {
      paths.push_back(a.body["path"]);
      EXPECT_EQ(fs::file_size(a.body["path"].get<std::string>()), u.size);
    }
  }
  // The same name again gets a file of its own instead of replacing the first.
  Answer again = call("upload", Json{{"name", "big.bin"}, {"data", "YWJj"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body["path"], paths.at(0));
  Answer blank = call("upload", Json{{"name", "   "}, {"data", "YWJj"}});
  EXPECT_TRUE(blank.body["path"].get<std::string>().ends_with("-file")) << blank.body;
  Answer long_name = call("upload", Json{{"name", std::string(300, 'n')}, {"data", "YWJj"}});
  EXPECT_EQ(long_name.body["name"].get<std::string>().size(), 120u);
  EXPECT_EQ(call("upload", Json{{"data", "YWJ"}}).status, 400);
  EXPECT_EQ(call("upload", Json{{"data", ""}}).body, (Json{{"error", "data is required"}}));
  EXPECT_EQ(call("upload/prepare", Json{{"size", kUploadLimit + 1}}).status, 413);

  // Downloads: 15 MiB inline, one byte more refused; the inbox's uploads are never opened.
  const fs::path inbox = ensure_inbox_dir();
  std::ofstream(inbox / "exact.bin") << std::string(kDownloadLimit, 'd');
  std::ofstream(inbox / "over.bin") << std::string(kDownloadLimit + 1, 'd');
  Answer exact = call("file/get", Json{{"path", (inbox / "exact.bin").string()}});
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body["size"], kDownloadLimit);
  EXPECT_EQ(call("file/get", Json{{"path", (inbox / "over.bin").string()}}).status, 413);
  EXPECT_EQ(call("file/prepare", Json{{"path", (inbox / "over.bin").string()}}).status, 413);
  EXPECT_EQ(call("file/get", Json{{"path", (home.data_dir() / "config.json").string()}}).body,
            (Json{{"error", "文件不存在或不在允许目录"}}));
  EXPECT_EQ(call("file/open", Json{{"path", paths.at(0)}}).status, 403);
}

TEST(CompanionTickets, ADownloadTicketSendsOnlyTheFileItWasIssuedFor) {
  palimar::testing::TempHome home;
  home.data_dir();
  const fs::path inbox = ensure_inbox_dir();
  std::ofstream(inbox / "note.txt") << "first";
  Answer prepared = call("file/prepare", Json{{"path", (inbox / "note.txt").string()}});
  ASSERT_EQ(prepared.status, 200);
  // Swapped for a link to a file outside before the phone comes for it.
  fs::remove(inbox / "note.txt");
  std::ofstream(home.path() / "secret.txt") << "secret";
  fs::create_symlink(home.path() / "secret.txt", inbox / "note.txt");
  common::IncomingRequest raw;
  raw.method = "GET";
  raw.target = "/companion/v1/file/raw?ticket=" + prepared.body["ticket"].get<std::string>();
  CapturingWriter writer;
  serve_file_raw(raw, writer);
  EXPECT_EQ(writer.status, 404);
  EXPECT_EQ(writer.body.find("secret"), std::string::npos);

  std::ofstream(inbox / "other.txt") << "second";
  prepared = call("file/prepare", Json{{"path", (inbox / "other.txt").string()}});
  raw.target = "/companion/v1/file/raw?ticket=" + prepared.body["ticket"].get<std::string>();
  CapturingWriter ok;
  serve_file_raw(raw, ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "second");
  CapturingWriter second;
  serve_file_raw(raw, second);
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body, R"({"error":"ticket expired"})");
}

}  // namespace
}  // namespace palimar::companion
