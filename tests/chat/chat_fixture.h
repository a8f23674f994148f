#pragma once
// A temp HOME with the fake agent installed under the four agents' names on a PATH of
// its own, a chat state of its own with short timings, and a recording application handle. Each
// test writes the scenario the agent plays and reads back how the agent was started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_app_handle.h"
#include "chat/chat_events.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/chat_timings.h"
#include "chat/resident_session.h"
#include "chat/session_model_store.h"
#include "common/file_io.h"
#include "common/json.h"
#include "support/build_dir.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::testing {

inline std::filesystem::path fake_agent_binary() { return build_dir() / "fake_agent"; }

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists(fake_agent_binary())) << fake_agent_binary();
    bin_ = home_.path() / "bin";
    fs::create_directories(bin_);
    for (const char* name : {"claude", "codex", "opencode", "copilot"}) {
      fs::create_symlink(fake_agent_binary(), bin_ / name);
    }
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("FAKE_AGENT_SCENARIO", scenario_path().string());
    env_.set("FAKE_AGENT_RECORD", record_path().string());
    env_.unset("OPENAI_API_KEY");
    env_.unset("NPM_CONFIG_PREFIX");
    work_ = home_.path() / "work";
    fs::create_directories(work_);
    chat::ChatTimings t;
    t.watchdog_period = std::chrono::milliseconds(20);
    t.silence_limit = std::chrono::milliseconds(60000);
    t.output_grace = std::chrono::milliseconds(200);
    t.final_wait = std::chrono::milliseconds(2000);
    t.poll_max_wait = std::chrono::milliseconds(2000);
    // The one-shot path is what these suites test; the resident suites turn this on.
    t.offer_resident = false;
    state_.set_timings(t);
    chat::reset_session_model_store();
  }
  void TearDown() override {
    EXPECT_TRUE(chat::wait_for_chat_turns(state_, std::chrono::seconds(20)));
    chat::stop_all_resident_sessions(state_, std::chrono::seconds(10));
    chat::reset_session_model_store();
  }

  std::filesystem::path scenario_path() const { return home_.path() / "scenario.txt"; }
  std::filesystem::path record_path() const { return home_.path() / "record.json"; }
  void scenario(const std::vector<std::string>& lines) {
    std::ofstream out(scenario_path());
    for (const auto& l : lines) out << l << "\n";
  }
  // What a resident agent answers (tools/fake_agent describes the blocks); turns the
  // resident path on, with short request time-outs.
  void resident_script(const std::vector<std::string>& lines,
                       std::chrono::milliseconds rpc = std::chrono::milliseconds(3000)) {
    std::ofstream out(home_.path() / "resident.txt");
    for (const auto& l : lines) out << l << "\n";
    env_.set("FAKE_AGENT_RESIDENT", (home_.path() / "resident.txt").string());
    chat::ChatTimings t = state_.timings();
    t.offer_resident = true;
    t.rpc_short = t.rpc_long = t.rpc_medium = rpc;
    t.turn_slice = std::chrono::milliseconds(20);
    state_.set_timings(t);
  }
  // Every line the resident agent has read so far, once there are at least `n`.
  std::vector<std::string> written_lines(size_t n = 0) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      lines.clear();
      std::ifstream in(record_path().string() + ".lines");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  Json resident_record() const {
    auto text = common::read_file(record_path().string() + ".resident");
    if (!text) return Json();
    return Json::parse(*text);
  }
  Json record() const {
    auto text = common::read_file(record_path());
    if (!text) return Json();
    return Json::parse(*text);
  }

  // Sends and waits for the run to end; answers its "session-chat" payloads.
  std::vector<OrderedJson> run(const std::string& agent, const std::string& session,
                               const std::string& text, bool read_only = false,
                               std::string cwd = "") {
    if (cwd.empty()) cwd = work_.string();
    auto id = chat::start_chat_run(state_, &app_, agent, session, cwd, text, read_only, false);
    EXPECT_TRUE(id.ok()) << id.error();
    if (!id) return {};
    EXPECT_TRUE(chat::wait_for_chat_turns(state_, std::chrono::seconds(20)));
    return events_of(*id);
  }
  std::vector<OrderedJson> events_of(const std::string& run_id) const {
    std::vector<OrderedJson> out;
    for (const auto& e : app_.events()) {
      if (e.name == "session-chat" && e.payload["runId"] == run_id) out.push_back(e.payload);
    }
    return out;
  }
  static std::vector<std::string> kinds(const std::vector<OrderedJson>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["kind"].get<std::string>());
    return out;
  }

  TempHome home_;
  ScopedEnv env_;
  std::filesystem::path bin_;
  std::filesystem::path work_;
  app::RecordingAppHandle app_;
  // The runs and processes the test starts; the fixture's TearDown ends them.
  chat::ChatState state_;
};

}  // namespace palimar::testing
