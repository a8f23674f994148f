#pragma once
// A temp HOME with the injection folders and a writer over a fake host: an in-memory
// project list and a small profile table, so the injection code runs without the registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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

// An in-memory project list and a small profile table; the catalogue and display names
// stay the store's. A test may make the projects a container, take the `manage` right
// away, or hold a load of the projects.
class FixtureHost : public InjectHost {
 public:
  std::vector<AgentProfileInfo> list_profiles() const override {
    return {
        {"claude-code", "Claude Code", {"~/.claude/CLAUDE.md"}, {}, {"~/.claude/skills"}, "md"},
        {"codex", "Codex CLI", {"~/.codex/AGENTS.md"}, {}, {"~/.codex/skills"}, "md"},
        {"workbuddy", "WorkBuddy", {"~/.workbuddy/SOUL.md"}, {}, {}, "md"},
        {"trae", "Trae", {}, {".trae/rules"}, {}, "md"},
        {"cursor", "Cursor", {}, {".cursor/rules"}, {}, "mdc"},
        {"my-agent", "My Agent", {}, {}, {}, "md"},
    };
  }
  std::vector<InjectProject> load_projects() const override {
    if (before_load) before_load();
    return *projects;
  }
  Status update_project_agents(
      std::string_view id,
      const std::function<void(std::vector<std::string>&)>& change) const override {
    for (auto& p : *projects)
      if (p.id == id) change(p.agents);
    return {};
  }
  size_t child_project_count(std::string_view path) const override {
    return children ? *children : InjectHost::child_project_count(path);
  }
  bool manage_allowed() const override { return manage ? *manage : InjectHost::manage_allowed(); }

  std::shared_ptr<std::vector<InjectProject>> projects =
      std::make_shared<std::vector<InjectProject>>();
  // Set before the writer is handed work.
  std::function<void()> before_load;
  std::optional<size_t> children;
  std::optional<bool> manage;
};

class InjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<palimar::testing::TempHome>();
    for (const char* d :
         {"agents", "personas", "personas/assets", "skills", "injected", "injected/backups"})
      fs::create_directories(home_->data_dir() / d);
    project_dir_ = home_->path() / "work" / "demo";
    fs::create_directories(project_dir_);
    projects_->push_back({"p1", "Demo", project_dir_.string(), {}, false});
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

  std::shared_ptr<FixtureHost> host_ = std::make_shared<FixtureHost>();
  // The test's own instruction-file writer, as the application has one.
  ContractWriter writer_{host_};
  std::unique_ptr<palimar::testing::TempHome> home_;
  fs::path project_dir_;
  std::shared_ptr<std::vector<InjectProject>> projects_ = host_->projects;
};

}  // namespace palimar::inject::testing
