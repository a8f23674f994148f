// The companion's signed and encrypted request path against nginx serving a 40-byte
// static JSON file, with the same keep-alive client, at 1, 8 and 48 connections; and a
// 15 MiB ticketed raw download against nginx's static file. The companion runs in this
// process on 127.0.0.1 with a device whose secret sits in a private keyring (its own
// session bus and gnome-keyring, started here and ended with the run).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "companion/auth.h"
#include "companion/companion.h"
#include "companion/companion_fixture.h"
#include "companion/device_store.h"
#include "companion/server.h"
#include "companion/transfer.h"
#include "store/config.h"

// Times signed, encrypted requests and 15 MiB downloads against a companion server in this
// process, and the same loads against a spawned nginx, all through one small blocking HTTP client.
// A single Rig owns the temporary home, the session bus, nginx and both ports. Its constructor
// depends on its order: environment first, then the keyring, the saved device, the server, the
// served files and last nginx. The benchmarks reach it through rig(), turn its error text into a
// skipped run, and pass a flag that picks the port to dial. Results come back as counters or as
// bytes processed.
extern char** environ;

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

std::string url64(std::string_view b) {
  return common::base64_encode(b, common::Base64Alphabet::kUrl, false);
}

// A kept-alive HTTP/1.1 connection that reads answers by their Content-Length.
class Client {
 public:
  // A failed connect aborts the whole process, so call() can assume a socket that was connected
  // once.
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without this, Nagle's algorithm could hold back small writes and the delay would show up as
    // latency.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }
  // The status, with the body in `body`; 0 when the connection failed.
  int call(const std::string& request, std::string& body) {
    // send may take only part of the request, so the rest is offered again. MSG_NOSIGNAL makes a
    // closed peer an error return here instead of a SIGPIPE that ends the process.
    for (size_t off = 0; off < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return 0;
      off += static_cast<size_t>(n);
    }
    // The head may arrive in pieces, or may already be in the buffer from an earlier read, so the
    // search comes before the first fill().
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    const std::string head = buf_.substr(0, head_end);
    // "HTTP/1.1 " is nine characters long, so parsing starts at the digits: "HTTP/1.1 200 OK"
    // gives 200.
    const int status = std::atoi(head.c_str() + 9);
    size_t length = 0;
    // The search is case-sensitive, hence both spellings. With neither present the length stays 0
    // and the body comes out empty.
    for (const char* key : {"Content-Length: ", "content-length: "})
      if (auto p = head.find(key); p != std::string::npos)
        length = std::strtoull(head.c_str() + p + std::strlen(key), nullptr, 10);
    buf_.erase(0, head_end + 4);
    while (buf_.size() < length)
      if (!fill()) return 0;
    body.assign(buf_, 0, length);
    // Only this answer's bytes are removed. Anything received beyond them belongs to the next
    // answer on the connection.
    buf_.erase(0, length);
    return status;
  }

 private:
  // An orderly close (0) and an error (-1) are treated alike: no more bytes will come.
  bool fill() {
    char tmp[1 << 16];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  // Received but not yet consumed bytes, carried over from one call to the next.
  std::string buf_;
};

// Starts a program found on PATH with this process's environment plus `env`, and returns its pid
// or -1. The pointer arrays refer into `args` and `envs`, so both string vectors must be complete
// before the pointers are taken: growing them later could move the strings.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The zeroed port makes the kernel choose one at bind, and getsockname reads it back. The socket
// is closed before returning so that the caller's server can bind the number.
uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// `error` says why the companion side could not be set up. A missing nginx is not reported there:
// it leaves `nginx` at -1, which only the nginx runs check.
struct Rig {
  fs::path home;
  pid_t bus = -1, nginx = -1;
  uint16_t port = 0, nginx_port = 0;
  std::string device_id = "0123456789abcdef";
  // The raw 32 bytes, used directly as key material when signing; the device store gets their
  // url64 text.
  std::string secret;
  std::string error;
  // Made after HOME and the data folder point into the rig.
  std::optional<Companion> phone;

  Rig() {
    char templ[] = "/tmp/palimar-companion-bench-XXXXXX";
    home = ::mkdtemp(templ);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // The 15 MiB file is written here later, and an ofstream does not create missing folders.
    fs::create_directories(home / ".ostrand");
    if (!start_keyring()) return;
    store::Config c = store::load_config();
    c.companion_port = 0;
    c.companion_lan = false;
    (void)store::save_config(c);
    secret = *common::random_bytes(32);
    DeviceStore s;
    Device d;
    d.id = device_id;
    d.secret = url64(secret);
    // Half of INT64_MAX is far beyond any clock reading and still leaves room for adding to it
    // without overflow.
    d.expires_at = INT64_MAX / 2;
    d.paired = true;
    d.scopes = {"all"};
    s.devices = {d};
    phone.emplace();
    if (!phone->secrets().save(s)) {
      error = "no keyring for the device secret";
      return;
    }
    // Only the file routes are measured: no desktop behind the phone's operations.
    auto started = phone->server().start(0, false, std::make_shared<testing::UnlinkedDesktop>());
    if (!started) {
      error = started.error();
      return;
    }
    // The server was started on port 0, so the real port is known only from what start returned.
    port = *started;
    // Both temporaries close at the end of their statements, so the files are complete before
    // nginx can serve them.
    std::ofstream(home / "static.json") << R"({"changed":true,"revision":12345678901})";
    std::ofstream(home / ".ostrand" / "ledger.jsonl")
        << std::string(15u << 20, 'x');  // an allowed file of 15 MiB
    start_nginx();
  }
  // The companion stops first, while the bus is still running. Each child is waited for after
  // SIGTERM, and the home goes last because nginx serves and logs from it.
  ~Rig() {
    if (phone) phone->stop();
    for (pid_t p : {nginx, bus})
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  bool start_keyring() {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    std::string a0 = "dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=1";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (posix_spawnp(&bus, "dbus-daemon", &fa, nullptr, argv, environ) != 0) {
      error = "dbus-daemon is needed";
      return false;
    }
    ::close(pipefd[1]);
    // The daemon prints its address on descriptor 1, which is the pipe, so reading up to the
    // newline also waits until it is up. The parent's write end is closed above; otherwise a
    // daemon that died early would leave this read blocked.
    std::string address;
    char c;
    while (::read(pipefd[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(pipefd[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // spawn copies the environment at the time of the call, so the bus address has to be set
    // before this. The wait covers the shell and thus the unlock command; its exit status is
    // dropped, and saving the device store is the next step to depend on it.
    pid_t keyring = spawn({"sh", "-c",
                           "printf palimar-bench | gnome-keyring-daemon --unlock "
                           "--components=secrets >/dev/null 2>&1"});
    if (keyring > 0) ::waitpid(keyring, nullptr, 0);
    return true;
  }

  void start_nginx() {
    nginx_port = free_port();
    const fs::path conf = home / "nginx.conf";
    // In the foreground and without a master, the spawned pid is the server itself, so the
    // destructor's signal and wait reach it. The high keepalive_requests keeps nginx from closing
    // a connection midway: with one connection, run_load sends 4000 requests over it.
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid "
                        << (home / "nginx.pid").string() << ";\nerror_log "
                        << (home / "nginx-error.log").string() << ";\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
                        << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n"
                        << "    root " << home.string() << ";\n"
                        << "    location = /static.json { default_type application/json; }\n"
                        << "    location = /big { alias "
                        << (home / ".ostrand" / "ledger.jsonl").string()
                        << "; default_type application/octet-stream; }\n  }\n}\n";
    for (const char* binary : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (::access(binary, X_OK) == 0)
        nginx = spawn({binary, "-p", home.string(), "-c", conf.string()});
    // Polls for about two seconds, 200 tries 10 ms apart, until a connect succeeds. Skipped when
    // nginx did not start.
    for (int i = 0; i < 200 && nginx > 0; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(nginx_port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // One signed request with an encrypted body, as the phone sends it.
  std::string signed_request() const {
    // Only members that stay fixed after construction are read, so the load threads can share the
    // rig without a lock.
    const std::string ts = std::to_string(now_ms());
    const std::string nonce = url64(*common::random_bytes(16));
    const std::string iv = *common::random_bytes(12);
    // The nonce goes into the derivation, so each request has its own body key.
    const auto key = common::hkdf_sha256(nonce, secret, kRequestLabel, 32);
    // The IV travels in front of the sealed bytes, because the receiver needs it to open them.
    const std::string body = url64(iv + *common::aes_256_gcm_seal(*key, iv, "{}"));
    const std::string path = "/companion/v1/events";
    // The signature covers method, path, timestamp, nonce and the hash of the body's encoded text,
    // in this order. Changing any of them afterwards, or hashing the body before encoding, would
    // no longer match what is sent.
    const std::string sig = url64(common::hmac_sha256(
        secret, "GET\n" + path + "\n" + ts + "\n" + nonce + "\n" + common::sha256_hex(body)));
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nx-pm-device: " + device_id +
           "\r\nx-pm-ts: " + ts + "\r\nx-pm-nonce: " + nonce + "\r\nx-pm-sig: " + sig +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

// Built on the first call, so a run filtered to no benchmark starts no daemons, and destroyed at
// normal exit.
Rig& rig() {
  static Rig r;
  return r;
}

// Sorts its own copy and takes index n*p rounded down: 4000 samples at 0.5 give index 2000. The
// clamp keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(double(v.size()) * p))];
}

// Each connection on its own thread sends requests back to back for a fixed count.
void run_load(benchmark::State& state, bool companion) {
  Rig& r = rig();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  if (!companion && r.nginx <= 0) return state.SkipWithError("nginx is not installed");
  const int connections = static_cast<int>(state.range(0));
  // 1 and 8 connections send 4000 requests in total (4000 and 500 each). For 48 the share would be
  // 83, so the floor of 200 applies and the total is 9600.
  const int per = std::max(200, 4000 / connections);
  for (auto _ : state) {
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<double>> lat(connections);
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
      threads.emplace_back([&, c] {
        Client client(companion ? r.port : r.nginx_port);
        std::string body;
        const std::string plain = "GET /static.json HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int i = 0; i < per; ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          // The request is built inside the timed span, so companion samples include the client's
          // signing and encryption.
          const int status = client.call(companion ? r.signed_request() : plain, body);
          lat[c].push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                  .count());
          if (status != 200) ++failed;
        }
      });
    for (auto& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    // One status other than 200, including the 0 of a broken connection, discards the run, since
    // quick errors would distort the percentiles.
    if (failed) return state.SkipWithError("requests failed");
    state.counters["p50_us"] = percentile(all, 0.5);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["req_per_s"] = double(all.size()) / seconds;
  }
}

void BM_CompanionSignedRequests(benchmark::State& state) { run_load(state, true); }
void BM_NginxStaticJson(benchmark::State& state) { run_load(state, false); }
// One iteration is enough because run_load repeats requests itself. Real time is used because the
// work happens on other threads.
BENCHMARK(BM_CompanionSignedRequests)->Arg(1)->Arg(8)->Arg(48)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NginxStaticJson)->Arg(1)->Arg(8)->Arg(48)->Iterations(1)->UseRealTime();

void raw_download(benchmark::State& state, bool companion) {
  Rig& r = rig();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  if (!companion && r.nginx <= 0) return state.SkipWithError("nginx is not installed");
  const fs::path file = r.home / ".ostrand" / "ledger.jsonl";
  struct stat st {};
  ::stat(file.c_str(), &st);
  // Connected once before the loop, so connection setup is not timed.
  Client client(companion ? r.port : r.nginx_port);
  std::string body;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string target = "/big";
    if (companion) {
      // Issued anew for each download within the timed loop, naming the file by path and by the
      // device and inode read above.
      TransferTicket t;
      t.target = file;
      t.device = st.st_dev;
      t.inode = st.st_ino;
      target = "/companion/v1/file/raw?ticket=" + *r.phone->transfers().issue(t);
    }
    if (client.call("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", body) != 200)
      return state.SkipWithError("download failed");
    bytes += body.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CompanionRawDownload15MiB(benchmark::State& state) { raw_download(state, true); }
void BM_NginxStaticFile15MiB(benchmark::State& state) { raw_download(state, false); }
BENCHMARK(BM_CompanionRawDownload15MiB)->UseRealTime();
BENCHMARK(BM_NginxStaticFile15MiB)->UseRealTime();

}  // namespace
}  // namespace palimar::companion
