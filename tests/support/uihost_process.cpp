/*
 * Starts the host with pipes on its stdin and stdout, takes port and token from its first output
 * line, and talks to it over plain loopback sockets. The constructor blocks until that line, end
 * of output or a timeout. A request opens its own connection, sends everything and reads until the
 * peer closes. The destructor closes stdin, waits, and kills the child only if it is still
 * running.
 */
#include "support/uihost_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "support/build_dir.h"

namespace palimar::testing {

namespace fs = std::filesystem;

fs::path uihost_binary() { return build_dir() / "palimar-uihost"; }

UiHostProcess::UiHostProcess(std::vector<std::string> args, std::filesystem::path binary) {
  int in[2], out[2];
  if (::pipe(in) != 0) return;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  const std::string bin = (binary.empty() ? uihost_binary() : binary).string();
  pid_ = ::fork();
  // When execv fails the child leaves with 127, the parent reads end of output, and line() stays
  // empty with ready() false.
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  line_ = read_line();
  // "PALIMAR_UIHOST http://127.0.0.1:<port>/ <token>"
  const std::string prefix = "http://127.0.0.1:";
  const size_t url_start = line_.find(prefix);
  const size_t space = url_start == std::string::npos ? url_start : line_.find(' ', url_start);
  if (space != std::string::npos) {
    port_ = std::atoi(line_.c_str() + url_start + prefix.size());
    token_ = line_.substr(space + 1);
    if (!token_.empty() && token_.back() == '\r') token_.pop_back();
  }
}

UiHostProcess::~UiHostProcess() {
  if (stdin_fd_ >= 0) close_stdin();
  // Once reaped, the pid may belong to another process, so exited_ keeps it from being signalled.
  if (pid_ > 0 && !exited_ && wait_exit() < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void UiHostProcess::close_stdin() {
  ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void UiHostProcess::terminate() { ::kill(pid_, SIGTERM); }

int UiHostProcess::wait_exit() {
  // 2000 tries with 10 ms between them, about 20 seconds.
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Death by a signal is reported as in a shell: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(10000);
  }
  return -1;
}

std::string UiHostProcess::rest_of_stdout() {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(stdout_fd_, buf, sizeof buf)) > 0) s.append(buf, n);
  return s;
}

std::string UiHostProcess::read_line() {
  std::string s;
  char c;
  pollfd p{stdout_fd_, POLLIN, 0};
  // Reads single bytes so that nothing after the newline is consumed; rest_of_stdout() picks up
  // from there. Each byte may take up to 20 seconds, and end of output returns what has come so
  // far.
  while (::poll(&p, 1, 20000) > 0 && ::read(stdout_fd_, &c, 1) == 1) {
    if (c == '\n') return s;
    s.push_back(c);
  }
  return s;
}

Json UiHostProcess::invoke(const std::string& command, const Json& body) const {
  const HttpReply reply = http_request(port_, "POST", "/__bridge/invoke/" + command + "?label=main",
                                       token_, body.dump(), 120);
  if (reply.status == 0) return Json{{"err", "no answer from palimar-uihost"}};
  // Text that is not JSON gives a discarded value instead of an exception.
  return Json::parse(reply.body, nullptr, false);
}

int connect_loopback(int port, int timeout_seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shift must give 0 to 15. A
  // space, 0x20, becomes "%20".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

void send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::string& token, const std::string& body, int timeout_seconds) {
  HttpReply reply;
  int fd = connect_loopback(port, timeout_seconds);
  if (fd < 0) return reply;
  // "Connection: close" makes the server end the connection, which is what ends the receive loop
  // below.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) req += "X-Palimar-Token: " + token + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  send_all(fd, req);
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, n);
  ::close(fd);
  // In "HTTP/1.1 200" the three digits start at offset 9; a shorter answer leaves the status 0.
  if (raw.size() > 12) reply.status = std::atoi(raw.substr(9, 3).c_str());
  const size_t split = raw.find("\r\n\r\n");
  if (split != std::string::npos) reply.body = raw.substr(split + 4);
  return reply;
}

}  // namespace palimar::testing
