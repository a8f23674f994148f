// The test host's attachment files over real HTTP on 127.0.0.1: streamed from disk and
// answered by byte range, as the window's attachment protocol is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/file_io.h"
#include "common/text.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::testing::UiHostProcess;

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  uint64_t body_bytes = 0;  // counted even when the body is not kept
};

// One request on its own connection; reads at most `keep` bytes of the body into `body`
// and, with `read_all`, counts the rest without keeping it.
RawReply raw_get(int port, const std::string& method, const std::string& target,
                 const std::string& range, size_t keep = SIZE_MAX, bool read_all = true) {
  const int fd = palimar::testing::connect_loopback(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!range.empty()) request += "Range: " + range + "\r\n";
  request += "Connection: close\r\n\r\n";
  palimar::testing::send_all(fd, request);
  RawReply reply;
  std::string head;
  char buf[65536];
  ssize_t n = 0;
  while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    head.append(buf, static_cast<size_t>(n));
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return reply;
  }
  std::string rest = head.substr(end + 4);
  head.resize(end);
  reply.status = std::stoi(head.substr(9, 3));
  size_t line = head.find("\r\n");
  while (line != std::string::npos) {
    const size_t next = head.find("\r\n", line + 2);
    const std::string field =
        head.substr(line + 2, next == std::string::npos ? next : next - line - 2);
    const size_t colon = field.find(':');
    if (colon != std::string::npos)
      reply.headers[palimar::common::to_lower(field.substr(0, colon))] =
          std::string(palimar::common::trim(field.substr(colon + 1)));
    line = next;
  }
  auto take = [&](const char* data, size_t size) {
    reply.body_bytes += size;
    if (reply.body.size() < keep) reply.body.append(data, std::min(size, keep - reply.body.size()));
  };
  take(rest.data(), rest.size());
  while ((read_all || reply.body.size() < keep) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    take(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// Peak resident memory of a process, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class UiHostAsset : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = home_.data_dir() / "attachments" / "2026-12";
    fs::create_directories(store_);
    host_ = std::make_unique<UiHostProcess>();
    ASSERT_TRUE(host_->ready()) << host_->line();
  }
  std::string target(const fs::path& file) const {
    return "/__asset?token=" + host_->token() +
           "&path=" + palimar::testing::encode_component(file.string());
  }

  palimar::testing::TempHome home_;
  fs::path store_;
  std::unique_ptr<UiHostProcess> host_;
};

TEST_F(UiHostAsset, AnswersByteRanges) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const fs::path file = store_ / "clip.mp4";
  ASSERT_TRUE(palimar::common::write_file_atomic(file, bytes));
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    size_t first, length;
  };
  const Case cases[] = {
      {"", 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-3", 206, "bytes 997-999/1000", 997, 3},
      {"bytes=500-99999", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"bytes=9-3", 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    RawReply r = raw_get(host_->port(), "GET", target(file), c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers.count("content-range") ? r.headers["content-range"] : "", c.content_range);
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.length));
    EXPECT_EQ(r.body, bytes.substr(c.first, c.length));
    EXPECT_EQ(r.headers["content-type"], "video/mp4");
    EXPECT_EQ(r.headers["content-security-policy"], "sandbox");
  }
  // HEAD tells the length a GET would carry and sends none of it.
  RawReply head = raw_get(host_->port(), "HEAD", target(file), "bytes=100-199");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers["content-length"], "100");
  EXPECT_EQ(head.body_bytes, 0u);
  // The location rules still hold for ranges.
  EXPECT_EQ(raw_get(host_->port(), "GET", target("/etc/passwd"), "bytes=0-9").status, 404);
}

TEST_F(UiHostAsset, StreamsALargeFileWithoutHoldingIt) {
  // 768 MiB, sparse: the disk holds almost nothing, a whole read would hold it all.
  constexpr uint64_t kSize = 768ull << 20;
  const fs::path file = store_ / "long.webm";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(::pwrite(fd, "TAIL", 4, static_cast<off_t>(kSize - 4)), 4);
    ::close(fd);
  }
  const long before = peak_kib(host_->pid());
  ASSERT_GT(before, 0);
  // A seek near the end reads only the end.
  const RawReply tail = raw_get(host_->port(), "GET", target(file), "bytes=-4");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "TAIL");
  // The whole file, read to its end by a client.
  RawReply whole = raw_get(host_->port(), "GET", target(file), "", 16);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(kSize));
  EXPECT_EQ(whole.body_bytes, kSize);
  const long grown_mib = (peak_kib(host_->pid()) - before) / 1024;
  EXPECT_LT(grown_mib, 64) << "the host's peak memory grew by " << grown_mib << " MiB";
}

}  // namespace
