#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

TEST(SingleInstance, SecondStartHandsOverArgumentsAndCwd) {
  palimar::testing::TempDir dir;
  const auto sock = dir.path() / "palimar.sock";
  auto first = SingleInstance::acquire(sock, {{"norvane"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<InstanceMessage> seen;
  (*first)->listen([&](InstanceMessage m) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(m));
    cv.notify_all();
  });

  auto second =
      SingleInstance::acquire(sock, {{"/usr/bin/norvane", "--flag", "中文"}, "/home/ann/shop"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // delivered, not listening
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"/usr/bin/norvane", "--flag", "中文"}));
  EXPECT_EQ(seen[0].cwd, "/home/ann/shop");
}

TEST(SingleInstance, StaleSocketFileIsTakenOver) {
  palimar::testing::TempDir dir;
  const auto sock = dir.path() / "palimar.sock";
  palimar::testing::write_text(sock, "left behind");
  auto first = SingleInstance::acquire(sock, {{"norvane"}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(sock));
}

}  // namespace
}  // namespace palimar::platform
