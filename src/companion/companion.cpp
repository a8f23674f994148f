#include "companion/companion.h"

namespace palimar::companion {

Companion::Companion(CompanionOptions options)
    : options_(std::move(options)), server_(*this), remote_relay_(server_), ssh_relay_(server_) {}

Companion::~Companion() { stop(); }

std::optional<std::vector<InterfaceAddress>> Companion::list_interface_addresses() const {
  return options_.list_interfaces ? options_.list_interfaces() : system_interface_addresses();
}

void Companion::stop() {
  remote_relay_.stop_and_join();
  // ssh must not keep the forwarded port open after we have gone.
  ssh_relay_.stop_and_join();
  server_.stop();
}

}  // namespace palimar::companion
