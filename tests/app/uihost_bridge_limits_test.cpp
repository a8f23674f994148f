// The test host's bridge against connections that misbehave: oversized heads and more
// connections than it takes. The host and its other connections must go on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

using palimar::testing::connect_loopback;
using palimar::testing::http_request;
using palimar::testing::send_all;
using palimar::testing::UiHostProcess;

// The status of the answer to raw request bytes; 0 when the host closed without one.
int raw_status(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  send_all(fd, request);
  std::string raw;
  char buf[4096];
  ssize_t n;
  while (raw.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0;
}

class UiHostBridgeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<UiHostProcess>();
    ASSERT_TRUE(host_->ready()) << host_->line();
  }
  int invoke_status() {
    return http_request(host_->port(), "POST", "/__bridge/invoke/logs_dir_path", host_->token(), "")
        .status;
  }

  palimar::testing::TempHome home_;
  std::unique_ptr<UiHostProcess> host_;
};

TEST_F(UiHostBridgeLimits, OversizedHeadsAreRefusedAndTheHostGoesOn) {
  struct Case {
    const char* what;
    std::string header;
  } cases[] = {
      {"a value of 65 600 bytes", "X-Big: " + std::string(65600, 'v')},
      {"a name of 70 000 bytes", std::string(70000, 'n') + ": v"},
  };
  for (const Case& c : cases) {
    const int status =
        raw_status(host_->port(), "POST /__bridge/invoke/logs_dir_path HTTP/1.1\r\nHost: x\r\n" +
                                      c.header + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(status == 431 || status == 0) << c.what << ": " << status;
    EXPECT_EQ(invoke_status(), 200) << c.what;
  }
}

TEST_F(UiHostBridgeLimits, ConnectionsBeyondTheCapAreClosedAndTheHostGoesOn) {
  // One connection made first, within the places, and used once the rest are made.
  const int kept = connect_loopback(host_->port(), 10);
  ASSERT_GE(kept, 0);
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_loopback(host_->port(), 10);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The last ones are beyond the 256 places: the host closes them without a word.
  char byte;
  EXPECT_EQ(::recv(held.back(), &byte, 1, 0), 0);
  send_all(kept, "POST /__bridge/invoke/logs_dir_path HTTP/1.1\r\nHost: x\r\nX-Palimar-Token: " +
                     host_->token() + "\r\nContent-Length: 0\r\n\r\n");
  char head[12] = {};
  EXPECT_EQ(::recv(kept, head, sizeof head, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(head + 9, 3), "200");
  ::close(kept);
  for (int fd : held) ::close(fd);
}

}  // namespace
