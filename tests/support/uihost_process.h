#pragma once
// palimar-uihost as a child process for tests, and plain HTTP/1.1 on 127.0.0.1 to reach it.
// The host prints one line "PALIMAR_UIHOST http://127.0.0.1:<port>/ <token>" and ends when
// its stdin closes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace palimar::testing {

// The built host: $PALIMAR_BINARY_DIR, else the folder above the test program's own.
std::filesystem::path uihost_binary();

class UiHostProcess {
 public:
  // `binary` empty: the built host (a test may start a copy of it instead).
  explicit UiHostProcess(std::vector<std::string> args = {}, std::filesystem::path binary = {});
  // Closes stdin and waits a bounded time for the host to end, then kills it.
  ~UiHostProcess();
  UiHostProcess(const UiHostProcess&) = delete;
  UiHostProcess& operator=(const UiHostProcess&) = delete;

  // The first line the host printed, without its newline ("" when it printed none).
  const std::string& line() const { return line_; }
  // Port and token from that line; ready() is false when the line did not carry them.
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  void close_stdin();
  void terminate();
  // The exit status, or -1 when the process did not end within the bound.
  int wait_exit();
  // Everything the host printed after its first line (read once it has ended).
  std::string rest_of_stdout();

  // POST /__bridge/invoke/<command>?label=main with the token; the answer's JSON
  // ({"ok": value} or {"err": text}), {"err": ...} when no answer came.
  Json invoke(const std::string& command, const Json& body) const;

 private:
  std::string read_line();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  bool exited_ = false;
  std::string line_;
  int port_ = 0;
  std::string token_;
};

// A socket connected to 127.0.0.1:port whose reads give up after timeout_seconds idle;
// -1 when it cannot connect.
int connect_loopback(int port, int timeout_seconds = 10);
void send_all(int fd, const std::string& data);
// Percent-encodes every byte but letters, digits and "-_.~" (a query value).
std::string encode_component(const std::string& s);

struct HttpReply {
  int status = 0;  // 0 when no answer came
  std::string body;
};

// One request on its own connection, read to the end. The token goes in X-Palimar-Token
// when not empty.
HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::string& token, const std::string& body, int timeout_seconds = 10);

}  // namespace palimar::testing
