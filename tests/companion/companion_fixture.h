#pragma once
// What the companion suites share: a writer that keeps what a handler answered, and the
// phone's side of the body encryption.

#include <map>
#include <optional>
#include <string>

#include "net/http_server.h"

namespace palimar::companion::testing {

class CapturingWriter final : public net::HttpResponseWriter {
 public:
  bool add_header(std::string_view name, std::string_view value) override {
    headers[std::string(name)] = std::string(value);
    return true;
  }
  bool start(uint16_t s, std::string_view, std::optional<size_t>) override {
    status = s;
    ++starts;
    return true;
  }
  bool write(std::string_view bytes) override {
    body.append(bytes);
    return true;
  }
  bool finish() override { return true; }

  uint16_t status = 0;
  int starts = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// The reply's JSON text, decrypted when it was encrypted for the secret.
std::string reply_text(const CapturingWriter& writer, const std::string& secret);

}  // namespace palimar::companion::testing
