#pragma once
// A temp HOME with the injection folders and a writer over a fake host: an in-memory
// project list and a small profile table, so the injection code runs without the registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "inject/context_sync.h"
#include "inject/contract_ops.h"
#include "inject/contract_writer.h"
#include "inject/host.h"
#include "support/temp_home.h"

namespace palimar::inject::testing {

namespace fs = std::filesystem;

class InjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<palimar::testing::TempHome>();
    for (const char* d :
         {"agents", "personas", "personas/assets", "skills", "injected", "injected/backups"})
      fs::create_directories(home_->data_dir() / d);
    project_dir_ = home_->path() / "work" / "demo";
    fs::create_directories(project_dir_);
    projects_ = std::make_shared<std::vector<InjectProject>>();
    projects_->push_back({"p1", "Demo", project_dir_.string(), {}, false});
    // Members left alone keep the store's providers.
    InjectHost& h = writer_.host();
    h.list_profiles = [] {
      return std::vector<AgentProfileInfo>{
          {"claude-code", "Claude Code", {"~/.claude/CLAUDE.md"}, {}, {"~/.claude/skills"}, "md"},
          {"codex", "Codex CLI", {"~/.codex/AGENTS.md"}, {}, {"~/.codex/skills"}, "md"},
          {"workbuddy", "WorkBuddy", {"~/.workbuddy/SOUL.md"}, {}, {}, "md"},
          {"trae", "Trae", {}, {".trae/rules"}, {}, "md"},
          {"cursor", "Cursor", {}, {".cursor/rules"}, {}, "mdc"},
          {"my-agent", "My Agent", {}, {}, {}, "md"},
      };
    };
    auto projects = projects_;
    h.load_projects = [projects] { return *projects; };
    h.update_project_agents =
        [projects](std::string_view id,
                   const std::function<void(std::vector<std::string>&)>& change) -> Status {
      for (auto& p : *projects)
        if (p.id == id) change(p.agents);
      return {};
    };
    reset_context_render_cache();
  }
  void TearDown() override {
    wait_for_contract_refreshes(writer_);
    writer_.stop();
    reset_context_render_cache();
    home_.reset();
  }

  InjectProject project() const { return projects_->front(); }
  fs::path data() const { return home_->data_dir(); }
  fs::path home() const { return home_->path(); }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    auto r = common::read_file(p);
    return r.ok() ? *r : std::string("<missing>");
  }
  size_t backup_count() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(data() / "injected" / "backups")) {
      (void)e;
      ++n;
    }
    return n;
  }

  // The test's own instruction-file writer, as the application has one.
  ContractWriter writer_;
  std::unique_ptr<palimar::testing::TempHome> home_;
  fs::path project_dir_;
  std::shared_ptr<std::vector<InjectProject>> projects_;
};

}  // namespace palimar::inject::testing
