#include "companion/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/firewall.h"
#include "store/config.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

// Fake systemctl and pkexec on PATH: the first reports `active` as running, the second
// records every argument on a line of its own and answers with `pkexec_exit`.
struct FakeTools {
  palimar::testing::TempDir bin;
  palimar::testing::ScopedEnv env;
  fs::path log = bin.path() / "pkexec.log";

  FakeTools(const std::string& active, int pkexec_exit) {
    write("systemctl", "#!/bin/sh\n[ \"$3\" = \"" + active + "\" ]\n");
    write("pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                        "'; done\necho --- >> '" + log.string() + "'\nexit " +
                        std::to_string(pkexec_exit) + "\n");
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(bin.path() / name) << text;
    ::chmod((bin.path() / name).c_str(), 0755);
  }
  std::string calls() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(CompanionFirewall, EachServiceGetsItsFixedCommandsThroughPkexec) {
  palimar::testing::TempHome home;
  home.data_dir();
  store::Config c = store::load_config();
  c.companion_port = 8790;
  ASSERT_TRUE(store::save_config(c));
  const struct {
    const char* service;
    const char* expected;
  } cases[] = {
      {"ufw",
       "ufw\nallow\nfrom\n10.0.0.0/8\nto\nany\nport\n8790\nproto\ntcp\n---\n"
       "ufw\nallow\nfrom\n172.16.0.0/12\nto\nany\nport\n8790\nproto\ntcp\n---\n"
       "ufw\nallow\nfrom\n192.168.0.0/16\nto\nany\nport\n8790\nproto\ntcp\n---\n"},
      {"nftables",
       "nft\ninsert\nrule\ninet\nfilter\ninput\nip\nsaddr\n{ 10.0.0.0/8, 172.16.0.0/12, "
       "192.168.0.0/16 }\ntcp\ndport\n8790\naccept\n---\n"},
  };
  for (const auto& cs : cases) {
    FakeTools tools(cs.service, 0);
    auto answer = open_companion_firewall();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find("系统授权窗口"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("UAC"), std::string::npos);
    EXPECT_EQ(tools.calls(), cs.expected) << cs.service;
    const fs::path record = home.data_dir() / "scripts" / "allow-companion-firewall.sh";
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  FakeTools firewalld("firewalld", 0);
  ASSERT_TRUE(open_companion_firewall());
  EXPECT_NE(firewalld.calls().find("--permanent\n--add-rich-rule=rule family=ipv4 source "
                                   "address=10.0.0.0/8 port port=8790 protocol=tcp accept\n"),
            std::string::npos)
      << firewalld.calls();
}

TEST(CompanionFirewall, NoActiveServiceAndARefusedPrompt) {
  palimar::testing::TempHome home;
  home.data_dir();
  {
    FakeTools none("nothing-active", 0);
    auto answer = open_companion_firewall();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("没有检测到正在运行的防火墙"), std::string::npos);
    EXPECT_EQ(none.calls(), "");
  }
  FakeTools refused("ufw", 126);
  auto answer = open_companion_firewall();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "请求管理员权限失败：授权被取消或被拒绝");
  EXPECT_EQ(refused.calls().find("192.168.0.0/16"), std::string::npos) << "stopped at the first";
}

}  // namespace
}  // namespace palimar::companion
