#pragma once
// A certificate authority made for one test at run time (OpenSSL), and server identities
// it signs for 127.0.0.1. A client that is given `cert_pem` as its extra trust anchor
// trusts exactly the servers this CA signed; nothing outlives the test.

#include <string>

namespace palimar::testing {

struct ServerIdentity {
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // its private key
};

class TestCa {
 public:
  TestCa();  // a fresh P-256 CA valid for a day
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A leaf certificate for IP 127.0.0.1 (and "localhost"), signed by this CA.
  ServerIdentity issue_server_identity() const;

 private:
  struct Keys;
  Keys* keys_;
  std::string cert_pem_;
};

}  // namespace palimar::testing
