#pragma once
// The SSH reverse tunnel: the openssh client, kept running with a remote forwarding from
// the user's server back to the companion port, restarted when it ends. One tunnel per
// process, numbered by a generation: a stop or a new start retires the old thread, which
// then touches neither the new process nor the status. ssh's standard error goes to
// logs/ssh-relay.log (bounded); the process is stopped at quit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/thread_group.h"
#include "common/unique_fd.h"
#include "platform/child_process.h"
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

class CompanionServer;

class SshRelay {
 public:
  // The tunnel forwards to the port `server` runs on (else the configured one); the
  // server outlives it.
  explicit SshRelay(const CompanionServer& server) : server_(server) {}
  // Stops and waits for every tunnel thread.
  ~SshRelay();
  SshRelay(const SshRelay&) = delete;
  SshRelay& operator=(const SshRelay&) = delete;

  // Validates the settings, stops the running tunnel and starts a new one; answers before
  // ssh runs. The texts of a refused setting are the ones the settings page shows.
  Status start(const store::Config& config, SshTunnelOptions options = {});
  void stop();
  // After a stop: true once every tunnel thread has ended.
  bool wait_for_threads(std::chrono::milliseconds limit);
  // Stops, then waits for every tunnel thread however long it takes.
  void stop_and_join();
  // Whether the tunnel's ssh process runs now.
  bool process_running() const;
  // What the tunnel last reported, as the relay status shows it.
  std::string detail() const;

 private:
  struct Slot {
    uint64_t generation = 0;
    std::unique_ptr<platform::ChildProcess> child;
    // Held open so ssh never reads an end of its input.
    common::UniqueFd input;
  };
  struct Params;
  bool current(uint64_t generation) const { return enabled_ && generation_ == generation; }
  void publish(uint64_t generation, const std::string& detail, const SshTunnelOptions& options);
  void set_detail(std::string text);
  std::unique_ptr<Slot> take_slot(std::optional<uint64_t> generation);
  void run(const Params& p, uint64_t generation, const SshTunnelOptions& options);

  const CompanionServer& server_;
  // Orders generation changes against status writes, so a retired thread never writes.
  std::mutex state_mutex_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> enabled_{false};
  mutable std::mutex detail_mutex_;
  std::string detail_;
  mutable std::mutex slot_mutex_;
  std::unique_ptr<Slot> slot_;
  // Last: its threads are joined before the rest goes.
  common::ThreadGroup threads_;
};

// The command line of one start, program first (exposed for tests).
std::vector<std::string> ssh_relay_argv(const std::string& host, const std::string& user,
                                        const std::string& key_path, uint16_t remote_port,
                                        uint16_t local_port,
                                        const std::filesystem::path& known_hosts);
std::filesystem::path ssh_known_hosts_path();
std::filesystem::path ssh_relay_log_path();

class Companion;
// relay_restart: stop, then start again when the settings ask for a tunnel.
Result<OrderedJson> relay_restart_command(Companion& companion);
void run_ssh_relay_startup(SshRelay& tunnel);

}  // namespace palimar::companion
