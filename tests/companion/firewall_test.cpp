/*
 * Runs the real firewall script against fake command-line tools and checks which rules are left
 * afterwards. A test puts the fakes first on PATH, stores a port in the configuration and asks for
 * the firewall to be opened. The fakes keep their rules and a log of calls in files, so the
 * outcome of several calls in a row can be read back. Because the environment carries the file
 * paths, the fakes have to be set up before the call and stay alive until the results are read.
 */
#include "companion/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/json.h"
#include "companion/companion.h"
#include "store/config.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

// A stand-in for each firewall's command line that keeps its rules in a JSON file, so a
// test sees what a run of the script leaves behind. Every call's argv is logged too.
constexpr const char* kFakeFirewalls = R"PY(#!/usr/bin/env python3
import json, os, sys
tool = os.path.basename(sys.argv[0]); args = sys.argv[1:]
state_path = os.environ["FAKE_FW_STATE"]
state = json.load(open(state_path)) if os.path.exists(state_path) else {
    "nft": [], "next": 1, "ufw": [{"text": "22/tcp ALLOW IN Anywhere", "comment": ""}],
    "services": {}, "rich": [], "reloads": 0}
with open(os.environ["FAKE_FW_LOG"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")
code = 0
if tool == "nft":
    if args[:2] == ["-a", "list"]:
        print("table inet filter {\n\tchain input {")
        for r in state["nft"]:
            print("\t\t%s # handle %d" % (r["text"], r["handle"]))
        print("\t}\n}")
    elif args[:2] == ["delete", "rule"]:
        state["nft"] = [r for r in state["nft"] if str(r["handle"]) != args[-1]]
    elif args[:2] == ["insert", "rule"]:
        state["nft"].insert(0, {"handle": state["next"], "text": " ".join(args[5:])})
        state["next"] += 1
elif tool == "ufw":
    if args == ["status", "numbered"]:
        print("Status: active\n\n     To                         Action      From\n")
        for i, r in enumerate(state["ufw"]):
            print("[%2d] %s%s" % (i + 1, r["text"], "   # " + r["comment"] if r["comment"] else ""))
    elif args[:2] == ["--force", "delete"]:
        del state["ufw"][int(args[2]) - 1]
    elif args[0] == "allow":
        state["ufw"].append({"text": "%s/tcp ALLOW IN %s" % (args[6], args[2]), "comment": args[-1]})
elif tool == "firewall-cmd":
    opts = dict(a.split("=", 1) if "=" in a else (a, "") for a in args)
    svc = opts.get("--service")
    if "--info-service" in opts:
        code = 0 if opts["--info-service"] in state["services"] else 1
    elif "--new-service" in opts:
        state["services"][opts["--new-service"]] = []
    elif "--get-ports" in opts:
        print(" ".join(state["services"][svc]))
    elif "--remove-port" in opts:
        state["services"][svc].remove(opts["--remove-port"])
    elif "--add-port" in opts:
        state["services"][svc].append(opts["--add-port"])
    elif "--query-rich-rule" in opts:
        code = 0 if opts["--query-rich-rule"] in state["rich"] else 1
    elif "--add-rich-rule" in opts:
        state["rich"].append(opts["--add-rich-rule"])
    elif "--reload" in opts:
        state["reloads"] += 1
json.dump(state, open(state_path, "w"))
sys.exit(code)
)PY";

// Fake systemctl, pkexec and firewall tools on PATH. systemctl reports `active` as the
// running service; pkexec logs its argv and runs it, or answers `pkexec_exit` instead.
struct FakeTools {
  // Has to stay the first member: log and state below are built from its path, and members are
  // initialised in the order they are declared.
  palimar::testing::TempDir bin;
  palimar::testing::ScopedEnv env;
  fs::path log = bin.path() / "calls.log";
  fs::path state = bin.path() / "state.json";

  // The fake systemctl succeeds only when its third argument is the active service. With "ufw"
  // active, a question about firewalld or nftables gets a non-zero exit.
  FakeTools(const std::string& active, int pkexec_exit = 0) {
    write("systemctl", "#!/bin/sh\n[ \"$3\" = \"" + active + "\" ]\n");
    // Each run adds the bare word pkexec as a line of its own, which the tests match exactly. With
    // a non-zero pkexec_exit it ends before exec, so the command it was given never runs.
    write("pkexec", "#!/bin/sh\nprintf 'pkexec\\n' >> '" + log.string() + "'\n" +
                        (pkexec_exit ? "exit " + std::to_string(pkexec_exit) + "\n"
                                     : std::string("exec \"$@\"\n")));
    // One Python script serves under three names and picks its branch by the name it was called
    // with.
    for (const char* tool : {"nft", "ufw", "firewall-cmd"}) write(tool, kFakeFirewalls);
    // The fakes hide the real tools of the same name, while the system directories behind them
    // still supply python3 and the shell utilities.
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    env.set("FAKE_FW_STATE", state.string());
    env.set("FAKE_FW_LOG", log.string());
  }
  // The temporary stream closes at the end of its statement, so the file is complete and no longer
  // open for writing when it is made executable and later run.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(bin.path() / name) << text;
    ::chmod((bin.path() / name).c_str(), 0755);
  }
  // Returns one entry for each logged line in call order, and an empty list when no log was ever
  // written.
  std::vector<std::string> calls() const {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The state file appears with the first run of a firewall tool, so this is for use after a call
  // that got that far.
  Json rules() const { return Json::parse(palimar::testing::read_text(state)); }
};

// A failed assertion leaves only this helper, not the calling test, which goes on with the port
// stored before.
void set_port(uint16_t port) {
  store::Config c = store::load_config();
  c.companion_port = port;
  ASSERT_TRUE(store::save_config(c));
}

// Asks three times for each service: 8790, the same again, then 8791. The repeat would expose
// duplicate rules and the change would expose a stale one.
TEST(CompanionFirewall, EachCallReplacesTheRuleBeforeInOnePrompt) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  const struct {
    const char* service;
    const char* lasting;
  } cases[] = {{"nftables", "只在本次开机有效"},
               {"ufw", "重启电脑后仍然有效"},
               {"firewalld", "重启电脑后仍然有效"}};
  for (const auto& c : cases) {
    // New tools for each service give it an empty log and fresh rules, so the counts below belong
    // to its three calls alone.
    FakeTools tools(c.service);
    for (uint16_t port : {8790, 8790, 8791}) {
      set_port(port);
      auto answer = open_companion_firewall(companion);
      ASSERT_TRUE(answer) << c.service << ": " << answer.error();
      EXPECT_NE(answer->find("只对专用网络开放伴侣端口 " + std::to_string(port)), std::string::npos)
          << *answer;
      EXPECT_NE(answer->find(c.lasting), std::string::npos) << *answer;
    }
    int prompts = 0;
    // Adds one for each line that is exactly pkexec; the firewall tools log JSON arrays, which
    // never match.
    for (const auto& call : tools.calls()) prompts += call == "pkexec";
    EXPECT_EQ(prompts, 3) << c.service << ": one authorisation per call";
    const Json rules = tools.rules();
    if (std::string(c.service) == "nftables") {
      // One nftables rule can name all three private ranges as a set, so a single rule is left
      // after three calls.
      ASSERT_EQ(rules["nft"].size(), 1u) << rules.dump();
      EXPECT_EQ(rules["nft"][0]["text"],
                "ip saddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 } tcp dport 8791 accept "
                "comment \"palimar-companion\"");
    } else if (std::string(c.service) == "ufw") {
      // The user's rule and one for each of the three ranges make 4; without removal, three calls
      // would leave 1 + 3 * 3 = 10. The fake renumbers after each deletion: once rule 2 is gone,
      // the old rule 3 is number 2. A script working from one listing therefore has to delete from
      // the highest number down.
      ASSERT_EQ(rules["ufw"].size(), 4u) << rules.dump();
      EXPECT_EQ(rules["ufw"][0]["text"], "22/tcp ALLOW IN Anywhere") << "the user's rule stays";
      for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(rules["ufw"][i]["text"].get<std::string>().substr(0, 8), "8791/tcp");
    } else {
      // The port lives in the firewalld service, where the new one replaced the old.
      EXPECT_EQ(rules["services"]["palimar-companion"], Json::array({"8791/tcp"}));
      // The fake has no way to remove a rich rule, so still having 3 after the port changed shows
      // that these rules do not name the port.
      EXPECT_EQ(rules["rich"].size(), 3u) << rules.dump();
      // One reload for each of the three calls.
      EXPECT_EQ(rules["reloads"], 3);
    }
    const fs::path record = home.data_dir() / "scripts" / "allow-companion-firewall.sh";
    EXPECT_TRUE(fs::exists(record));
    // The script is kept for the user to read, without the owner's execute permission.
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

TEST(CompanionFirewall, NoActiveServiceAndARefusedPrompt) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  set_port(8790);
  {
    // The block ends these tools before the next set changes the same environment variables.
    FakeTools none("nothing-active");
    auto answer = open_companion_firewall(companion);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "没有检测到正在运行的防火墙（firewalld、ufw 或 nftables），没有添加规则；局域网内的"
              "手机可以直接连接端口 8790");
    // With no firewall active the call gives up before any prompt, so the user is not asked for a
    // password in vain.
    EXPECT_TRUE(none.calls().empty());
  }
  // 126 is the status pkexec exits with when its dialog is dismissed.
  FakeTools refused("ufw", 126);
  auto answer = open_companion_firewall(companion);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "请求管理员权限失败：授权被取消或被拒绝");
  // A single line means that no firewall tool ran and that the user was not prompted a second
  // time.
  EXPECT_EQ(refused.calls(), (std::vector<std::string>{"pkexec"}));
}

}  // namespace
}  // namespace palimar::companion
