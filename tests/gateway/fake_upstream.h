#pragma once
// A scripted upstream on 127.0.0.1 (an ephemeral port, plain or TLS) that records every
// request it gets, and a small HTTP client that reads answers piece by piece. Chunks of
// a scripted stream wait on gates that the test opens, so a test can prove by
// synchronisation that one piece reached the client before the next was sent.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/upstream_client.h"
#include "support/test_ca.h"

namespace palimar::gateway::testing {

// A one-way door: wait() returns once open() was called (or the safety limit passed).
class Gate {
 public:
  void open();
  // False when the limit passed first; the limit only keeps a broken test from hanging.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30));
  bool is_open();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedChunk {
  std::string data;
  std::shared_ptr<Gate> wait_before;   // sent once this opens; at once when null
  std::shared_ptr<Gate> opened_after;  // opened by the upstream once the piece is written
};

struct ScriptedAnswer {
  unsigned status = 200;
  std::optional<std::string> content_type = "application/json";
  HeaderList headers;
  std::string body;                   // used when `chunks` is empty (Content-Length)
  std::vector<ScriptedChunk> chunks;  // a chunked body, sent piece by piece
  bool cut_off = false;               // close without the last chunk
  bool drop = false;                  // close the connection without answering
  std::string raw;                    // when set: written as it is, then the connection closes
};

// A server certificate and key, as the test CA (support/test_ca.h) issues them.
using TlsIdentity = ::palimar::testing::ServerIdentity;

class FakeUpstream {
 public:
  using Script = std::function<ScriptedAnswer(const RecordedRequest&)>;
  explicit FakeUpstream(Script script, std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeUpstream();

  uint16_t port() const { return port_; }
  std::string origin() const;
  std::vector<RecordedRequest> requests();
  // Connections accepted so far.
  size_t connections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

struct ClientAnswer {
  unsigned status = 0;
  HeaderList headers;
  std::string body;
  bool complete = false;  // the body reached its framed end
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientRequest {
  std::string method = "POST";
  std::string target;
  HeaderList headers;
  std::string body;
  bool chunked = false;  // send the body chunked instead of with a length
};

// One connection to a server on 127.0.0.1. Every wait is bounded by a safety limit so
// that a failing test ends instead of hanging.
class TestClient {
 public:
  explicit TestClient(uint16_t port);
  // Over TLS, trusting only the servers that `trust_anchor_pem` signed.
  TestClient(uint16_t port, const std::string& trust_anchor_pem);
  ~TestClient();
  void send(const ClientRequest& request);
  // Bytes as they are (for requests no HTTP library would make).
  void send_raw(std::string_view bytes);
  // Reads the status line and headers.
  ClientAnswer read_head();
  // Reads body pieces into `answer.body` until `needle` appears in it or the body ends.
  bool read_until(ClientAnswer& answer, std::string_view needle);
  // Reads the rest of the body.
  void read_to_end(ClientAnswer& answer);
  // True when the server closed the connection (reading yields the end).
  bool closed_by_server();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection, answered whole.
ClientAnswer http_call(uint16_t port, const ClientRequest& request);

// The events of streamed answer number `n` when many run at once: the model "m<n>",
// twenty pieces of text that name `n` and their place, the usage (input tokens `n`) and
// the end marker. Each is one piece the upstream sends.
std::vector<std::string> numbered_stream(int n);

}  // namespace palimar::gateway::testing
