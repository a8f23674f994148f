#pragma once
// The SSH reverse tunnel: the openssh client, kept running with a remote forwarding from
// the user's server back to the companion port, restarted when it ends. One tunnel per
// process, numbered by a generation: a stop or a new start retires the old thread, which
// then touches neither the new process nor the status. ssh's standard error goes to
// logs/ssh-relay.log (bounded); the process is stopped at quit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "store/config.h"

namespace palimar::companion {

struct SshTunnelOptions {
  // One second of the pauses between starts; a stop is noticed within one step.
  std::chrono::milliseconds step{1000};
  // How often the running ssh is looked at.
  std::chrono::milliseconds poll{2000};
  // An ssh that ends sooner than this never held a tunnel worth the name: the pause
  // before the next start keeps growing instead of starting over.
  std::chrono::milliseconds min_uptime{10000};
  // Every status text the current tunnel writes (for tests).
  std::function<void(const std::string& detail)> observe_detail;
};

// Validates the settings, stops the running tunnel and starts a new one; answers before
// ssh runs. The texts of a refused setting are the ones the settings page shows.
Status start_ssh_relay(const store::Config& config, const SshTunnelOptions& options = {});
void stop_ssh_relay();
// After a stop: true once every tunnel thread has ended.
bool wait_for_ssh_relay_threads(std::chrono::milliseconds limit);
// Whether the tunnel's ssh process runs now.
bool ssh_relay_process_running();

// The command line of one start, program first (exposed for tests).
std::vector<std::string> ssh_relay_argv(const std::string& host, const std::string& user,
                                        const std::string& key_path, uint16_t remote_port,
                                        uint16_t local_port,
                                        const std::filesystem::path& known_hosts);
std::filesystem::path ssh_known_hosts_path();
std::filesystem::path ssh_relay_log_path();

// relay_restart: stop, then start again when the settings ask for a tunnel.
Result<OrderedJson> relay_restart_command();
void run_ssh_relay_startup();

}  // namespace palimar::companion
