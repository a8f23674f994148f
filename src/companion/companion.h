#pragma once
// Everything the companion keeps while the program runs, in one object the application
// owns: the server and its change feed, the failed-attempt table, the cached device
// secrets, the transfer tickets, the public relay's connection and the SSH tunnel. Two
// of them in one process share nothing but the files of the data directory; `stop`
// ends every thread they started and waits for it.

#include <optional>
#include <vector>

#include "companion/addresses.h"
#include "companion/auth.h"
#include "companion/device_store.h"
#include "companion/remote_relay.h"
#include "companion/server.h"
#include "companion/ssh_tunnel.h"
#include "companion/transfer.h"

namespace palimar::companion {

struct CompanionOptions {
  // Where the machine's addresses come from; none: the system's list.
  InterfaceLister list_interfaces;
};

class Companion {
 public:
  explicit Companion(CompanionOptions options = {});
  // Stops.
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  AuthLimiter& limiter() { return limiter_; }
  DeviceSecrets& secrets() { return secrets_; }
  TransferTickets& transfers() { return transfers_; }
  CompanionServer& server() { return server_; }
  const CompanionServer& server() const { return server_; }
  RemoteRelay& remote_relay() { return remote_relay_; }
  SshRelay& ssh_relay() { return ssh_relay_; }
  const SshRelay& ssh_relay() const { return ssh_relay_; }

  // The machine's IPv4 addresses that are up, in the system's order; none when the list
  // cannot be read.
  std::optional<std::vector<InterfaceAddress>> list_interface_addresses() const;

  // The relay first (it answers through the server), then the tunnel, then the server;
  // returns once none of their threads runs. Later calls do nothing more.
  void stop();

 private:
  const CompanionOptions options_;
  AuthLimiter limiter_;
  DeviceSecrets secrets_;
  TransferTickets transfers_;
  CompanionServer server_;
  RemoteRelay remote_relay_;
  SshRelay ssh_relay_;
};

}  // namespace palimar::companion
