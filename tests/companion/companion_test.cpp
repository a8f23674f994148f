/*
 * Checks the lifetime and isolation of a whole companion: two in one process keep separate state,
 * a restart leaves an unchanged device file alone, and stopping or destroying one ends its
 * background work. The tests use real servers, files and threads on a temporary home. Where
 * threads are involved, a test first waits until the work is known to be under way, then stops it,
 * and only then looks at what is left.
 */
#include "companion/companion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/file_io.h"
#include "companion/device_store.h"
#include "companion_fixture.h"
#include "store/config.h"
#include "store/ledger.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

using namespace std::chrono_literals;

TEST(CompanionState, TwoCompanionsInOneProcessShareNothing) {
  palimar::testing::TempHome home;
  home.data_dir();
  CompanionOptions with_lan;
  // A fixed interface list stands in for the machine's own, so the URLs expected of this companion
  // do not hang on the network the test runs in.
  with_lan.list_interfaces = [] {
    return std::optional<std::vector<InterfaceAddress>>({{"wlan0", 0xC0A80107}});
  };
  Companion a(with_lan);
  Companion b;

  ASSERT_TRUE(a.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  EXPECT_TRUE(a.server().running());
  EXPECT_FALSE(b.server().running());
  EXPECT_FALSE(companion_urls(a).urls.empty());
  EXPECT_TRUE(companion_urls(b).urls.empty());

  // Twenty failures from one peer are enough for the first limiter to report it. The second is
  // asked about the same peer, so a shared table would show at once.
  for (int i = 0; i < 20; ++i) a.limiter().record_failure("192.168.1.5");
  EXPECT_TRUE(a.limiter().check("192.168.1.5"));
  EXPECT_FALSE(b.limiter().check("192.168.1.5"));

  TransferTicket ticket;
  ticket.target = home.path() / "x";
  auto id = a.transfers().issue(ticket);
  ASSERT_TRUE(id);
  // The companion that did not issue the ticket is asked first, so its refusal cannot come from
  // the ticket having been used up already.
  EXPECT_FALSE(b.transfers().take(*id, false));
  EXPECT_TRUE(a.transfers().take(*id, false));
}

// The data directory's watcher reports every write there, and each report reloads both
// windows: a start that changes nothing in the device file leaves it as it was.
TEST(CompanionState, AStartWritesTheDeviceFileOnlyWhenItsPortOrReachChanges) {
  palimar::testing::TempHome home;
  home.data_dir();
  Companion c;
  // A file replaced by rename gets another inode, and one rewritten in place gets another
  // modification time, so the pair shows either kind of write.
  auto file_id = [] {
    struct stat st {};
    EXPECT_EQ(::stat(device_store_path().c_str(), &st), 0);
    return std::pair(st.st_ino, st.st_mtim.tv_nsec);
  };
  // Port 0 leaves the choice to the system. The start returns the chosen port and stores it, and
  // the next start passes that port back so that nothing differs.
  auto port = c.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>());
  ASSERT_TRUE(port);
  const auto first = file_id();
  EXPECT_EQ(load_device_store().port, *port);
  c.server().stop();

  ASSERT_TRUE(c.server().start(*port, false, std::make_shared<testing::UnlinkedDesktop>()));
  EXPECT_EQ(file_id(), first);
  c.server().stop();

  // The port is the same as before and only the reach flips, so the new file identity is due to
  // that one change.
  ASSERT_TRUE(c.server().start(*port, true, std::make_shared<testing::UnlinkedDesktop>()));
  EXPECT_NE(file_id(), first);
  EXPECT_TRUE(load_device_store().lan);
  EXPECT_EQ(load_device_store().port, *port);
}

// Records every status text the way a slow observer would, so a thread still at work when
// its companion is gone shows as one inside the observer.
struct SlowObserver {
  // Both are atomic because the companion's threads write them while the test thread reads them.
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  // The returned function keeps a pointer to this observer, which therefore has to outlive every
  // thread that may still call it.
  std::function<void(const std::string&)> observe() {
    return [this](const std::string&) {
      inside = true;
      std::this_thread::sleep_for(20ms);
      // Counted after the sleep, so calls holds finished reports only, while inside stays true for
      // the whole 20 ms of a running one.
      ++calls;
      inside = false;
    };
  }
  // Gives up after 1000 waits of 5 ms, about five seconds, so a thread that never reports fails
  // the test instead of hanging it.
  bool wait_for_calls(int n) {
    for (int i = 0; i < 1000 && calls < n; ++i) std::this_thread::sleep_for(5ms);
    return calls >= n;
  }
};

TEST(CompanionState, NoThreadOfAStoppedCompanionRunsOn) {
  palimar::testing::TempHome home;
  home.data_dir();
  palimar::testing::ScopedEnv env;
  const std::filesystem::path empty = home.path() / "no-programs";
  std::filesystem::create_directories(empty);
  // No ssh to be found: the tunnel keeps retrying, reporting each failure.
  env.set("PATH", empty.string());
  ASSERT_TRUE(common::write_file_atomic(home.path() / "key", "k\n"));

  // Declared before the companion, so they are destroyed after it even when an assertion ends the
  // test early.
  SlowObserver relay_seen, tunnel_seen;
  auto companion = std::make_unique<Companion>();
  RelayClientOptions relay;
  relay.step = 1ms;
  relay.observe_detail = relay_seen.observe();
  // Nobody serves this port: every attempt fails and is reported.
  ASSERT_TRUE(companion->remote_relay().start("http://127.0.0.1:1/v1/room/r/k", relay));
  store::Config config = store::load_config();
  config.relay_host = "relay.example";
  config.relay_user = "me";
  config.relay_key = (home.path() / "key").string();
  SshTunnelOptions tunnel;
  tunnel.step = 1ms;
  tunnel.observe_detail = tunnel_seen.observe();
  ASSERT_TRUE(companion->ssh_relay().start(config, tunnel));
  // Two reports from each side show that both loops go round again after a failure and are still
  // at work when the companion is destroyed.
  ASSERT_TRUE(relay_seen.wait_for_calls(2));
  ASSERT_TRUE(tunnel_seen.wait_for_calls(2));

  // The destructor has to wait for both threads. One that it left running would probably be caught
  // inside its 20 ms report by the next two checks.
  companion.reset();
  EXPECT_FALSE(relay_seen.inside);
  EXPECT_FALSE(tunnel_seen.inside);
  const int relay_calls = relay_seen.calls, tunnel_calls = tunnel_seen.calls;
  // Five times the length of one report, so a surviving thread would have time to finish it and
  // raise its count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(relay_seen.calls, relay_calls);
  EXPECT_EQ(tunnel_seen.calls, tunnel_calls);
}

TEST(CompanionState, AStopAnswersTheChangeFeedsThatWait) {
  palimar::testing::TempHome home;
  home.data_dir();
  Companion companion;
  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  // The feed is asked with the current revision, so it has nothing to report and must wait.
  const std::string now = std::to_string(store::change_counter());
  OrderedJson answer;
  std::thread waiter([&] { answer = companion.server().serve_change_feed(std::string_view(now)); });
  // Waits up to 500 times 10 ms for the feed to be registered; a stop before that would not show
  // that a waiting feed is woken.
  for (int i = 0; i < 500 && companion.server().feed_waiters() < 1; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(companion.server().feed_waiters(), 1u);
  const auto stopping = std::chrono::steady_clock::now();
  companion.server().stop();
  // The join also makes answer readable here, since the other thread writes it without a lock.
  waiter.join();
  // Well before the ten seconds a quiet feed waits otherwise.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  // A stop gives the waiting phone an ordinary "nothing changed" answer with the revision it sent,
  // not an error.
  EXPECT_EQ(answer.dump(), R"({"changed":false,"revision":)" + now + "}");
}

}  // namespace
}  // namespace palimar::companion
