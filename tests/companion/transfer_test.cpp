#include "companion/transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/base64.h"
#include "companion/companion.h"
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

Answer call(Companion& companion, const std::string& route, const Json& body) {
  DeviceAuth auth{"0123456789abcdef", {"all"}, std::string(32, 'k'), "n"};
  net::IncomingRequest request;
  request.method = "POST";
  CapturingWriter writer;
  testing::UnlinkedDesktop desktop;
  route_companion_api(companion, desktop, writer, request, "/companion/v1/" + route, auth, body);
  return {writer.status, Json::parse(reply_text(writer, auth.secret))};
}

TEST(CompanionTickets, SingleUseKindAndExpiry) {
  palimar::testing::ScopedClock clock;
  Companion companion;
  TransferTicket download;
  download.target = "/tmp/x";
  auto d = companion.transfers().issue(download);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 32u);
  TransferTicket upload;
  upload.target = "/tmp/y";
  upload.name = "y";
  auto u = companion.transfers().issue(upload);
  // The wrong kind leaves the ticket in place.
  EXPECT_FALSE(companion.transfers().take(*d, true));
  EXPECT_TRUE(companion.transfers().take(*d, false));
  EXPECT_FALSE(companion.transfers().take(*d, false)) << "single use";
  clock->advance(60s);
  EXPECT_FALSE(companion.transfers().take(*u, true)) << "expired at 60 s";

  EXPECT_EQ(ticket_from_query("/r?a=1&ticket=abc&ticket=def"), "abc");
  EXPECT_EQ(ticket_from_query("/r?ticket"), "");
  EXPECT_EQ(ticket_from_query("/r?ticket=a%20b"), "a%20b");
  EXPECT_EQ(ticket_from_query("/r?tickets=1"), std::nullopt);
  EXPECT_EQ(ticket_from_query("/r"), std::nullopt);
}

TEST(CompanionUploads, NamesAndSizeBoundaries) {
  palimar::testing::TempHome home;
  Companion companion;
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
    Answer a =
        call(companion, "upload",
             Json{{"name", "big.bin"}, {"data", common::base64_encode(std::string(u.size, 'u'))}});
    EXPECT_EQ(a.status, u.status) << u.size;
    if (a.status == 200) {
      paths.push_back(a.body["path"]);
      EXPECT_EQ(fs::file_size(a.body["path"].get<std::string>()), u.size);
    }
  }
  // The same name again gets a file of its own instead of replacing the first.
  Answer again = call(companion, "upload", Json{{"name", "big.bin"}, {"data", "YWJj"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body["path"], paths.at(0));
  Answer blank = call(companion, "upload", Json{{"name", "   "}, {"data", "YWJj"}});
  EXPECT_TRUE(blank.body["path"].get<std::string>().ends_with("-file")) << blank.body;
  Answer long_name =
      call(companion, "upload", Json{{"name", std::string(300, 'n')}, {"data", "YWJj"}});
  EXPECT_EQ(long_name.body["name"].get<std::string>().size(), 120u);
  EXPECT_EQ(call(companion, "upload", Json{{"data", "YWJ"}}).status, 400);
  EXPECT_EQ(call(companion, "upload", Json{{"data", ""}}).body,
            (Json{{"error", "data is required"}}));
  EXPECT_EQ(call(companion, "upload/prepare", Json{{"size", kUploadLimit + 1}}).status, 413);

  // Downloads: 15 MiB inline, one byte more refused; the inbox's uploads are never opened.
  const fs::path inbox = ensure_inbox_dir();
  std::ofstream(inbox / "exact.bin") << std::string(kDownloadLimit, 'd');
  std::ofstream(inbox / "over.bin") << std::string(kDownloadLimit + 1, 'd');
  Answer exact = call(companion, "file/get", Json{{"path", (inbox / "exact.bin").string()}});
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body["size"], kDownloadLimit);
  EXPECT_EQ(call(companion, "file/get", Json{{"path", (inbox / "over.bin").string()}}).status, 413);
  EXPECT_EQ(call(companion, "file/prepare", Json{{"path", (inbox / "over.bin").string()}}).status,
            413);
  EXPECT_EQ(
      call(companion, "file/get", Json{{"path", (home.data_dir() / "config.json").string()}}).body,
      (Json{{"error", "文件不存在或不在允许目录"}}));
  EXPECT_EQ(call(companion, "file/open", Json{{"path", paths.at(0)}}).status, 403);
}

TEST(CompanionTickets, ADownloadTicketSendsOnlyTheFileItWasIssuedFor) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  const fs::path inbox = ensure_inbox_dir();
  std::ofstream(inbox / "note.txt") << "first";
  Answer prepared = call(companion, "file/prepare", Json{{"path", (inbox / "note.txt").string()}});
  ASSERT_EQ(prepared.status, 200);
  // Swapped for a link to a file outside before the phone comes for it.
  fs::remove(inbox / "note.txt");
  std::ofstream(home.path() / "secret.txt") << "secret";
  fs::create_symlink(home.path() / "secret.txt", inbox / "note.txt");
  net::IncomingRequest raw;
  raw.method = "GET";
  raw.target = "/companion/v1/file/raw?ticket=" + prepared.body["ticket"].get<std::string>();
  CapturingWriter writer;
  serve_file_raw(companion, raw, writer);
  EXPECT_EQ(writer.status, 404);
  EXPECT_EQ(writer.body.find("secret"), std::string::npos);

  std::ofstream(inbox / "other.txt") << "second";
  prepared = call(companion, "file/prepare", Json{{"path", (inbox / "other.txt").string()}});
  raw.target = "/companion/v1/file/raw?ticket=" + prepared.body["ticket"].get<std::string>();
  CapturingWriter ok;
  serve_file_raw(companion, raw, ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "second");
  CapturingWriter second;
  serve_file_raw(companion, raw, second);
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body, R"({"error":"ticket expired"})");
}

// The raw body of an upload, handed over in pieces.
class PiecesReader final : public net::HttpBodyReader {
 public:
  explicit PiecesReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  Read read(std::string& out) override {
    if (next_ == pieces_.size()) return Read::kEnd;
    out += pieces_[next_++];
    return Read::kData;
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST(CompanionTickets, TheRawUploadWritesExactlyThePathPrepareAnnounced) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  palimar::testing::ScopedClock clock;
  Answer first = call(companion, "upload/prepare", Json{{"name", "a.txt"}});
  Answer second = call(companion, "upload/prepare", Json{{"name", "a.txt"}});
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(first.body["path"], second.body["path"]) << "two tickets, two targets";
  // The phone uploads later than it asked: the name must not move with the clock.
  clock->advance(2s);
  for (const Answer* prepared : {&first, &second}) {
    net::IncomingRequest raw;
    raw.method = "POST";
    raw.target = "/companion/v1/upload/raw?ticket=" + prepared->body["ticket"].get<std::string>();
    PiecesReader body({"hel", "lo"});
    CapturingWriter writer;
    serve_upload_raw(companion, raw, &body, writer);
    ASSERT_EQ(writer.status, 200) << writer.body;
    const Json answer = Json::parse(writer.body);
    EXPECT_EQ(answer["path"], prepared->body["path"]);
    EXPECT_EQ(palimar::testing::read_text(answer["path"].get<std::string>()), "hello");
    EXPECT_TRUE(is_allowed_file(answer["path"].get<std::string>()));
  }
  // Something put at the announced path meanwhile is never written over.
  Answer third = call(companion, "upload/prepare", Json{{"name", "b.txt"}});
  palimar::testing::write_text(third.body["path"].get<std::string>(), "keep");
  net::IncomingRequest raw;
  raw.method = "POST";
  raw.target = "/companion/v1/upload/raw?ticket=" + third.body["ticket"].get<std::string>();
  PiecesReader body({"new"});
  CapturingWriter writer;
  serve_upload_raw(companion, raw, &body, writer);
  EXPECT_EQ(writer.status, 500);
  EXPECT_EQ(palimar::testing::read_text(third.body["path"].get<std::string>()), "keep");
}

// Shrinks the file being sent as soon as the first piece has gone out.
class ShrinkingWriter final : public net::HttpResponseWriter {
 public:
  explicit ShrinkingWriter(fs::path file) : file_(std::move(file)) {}
  bool add_header(std::string_view, std::string_view) override { return true; }
  bool start(uint16_t s, std::string_view, std::optional<size_t> len) override {
    status = s;
    length = len;
    return true;
  }
  bool write(std::string_view bytes) override {
    if (body.empty()) fs::resize_file(file_, 10);
    body.append(bytes);
    return true;
  }
  bool finish() override {
    finished = true;
    return true;
  }
  uint16_t status = 0;
  std::optional<size_t> length;
  std::string body;
  bool finished = false;

 private:
  fs::path file_;
};

TEST(CompanionTickets, ADownloadWhoseFileShrinksIsBrokenOffNotPadded) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  const fs::path file = ensure_inbox_dir() / "big.bin";
  palimar::testing::write_text(file, std::string(300000, 'b'));
  Answer prepared = call(companion, "file/prepare", Json{{"path", file.string()}});
  ASSERT_EQ(prepared.status, 200);
  net::IncomingRequest raw;
  raw.method = "GET";
  raw.target = "/companion/v1/file/raw?ticket=" + prepared.body["ticket"].get<std::string>();
  ShrinkingWriter writer(file);
  EXPECT_FALSE(serve_file_raw(companion, raw, writer)) << "the connection is to be closed";
  EXPECT_EQ(writer.status, 200);
  EXPECT_EQ(writer.length, 300000u);
  EXPECT_FALSE(writer.finished);
  EXPECT_LT(writer.body.size(), 300000u);
  EXPECT_EQ(writer.body.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace palimar::companion
