#pragma once
// A small catalogue taken from the real table's rows, and a machine laid out under a temp
// HOME: menus, desktops, install folders, package database, flatpak folders, a /proc-like
// root and a PATH of temp folders. Tests add to it what they need.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_detection.h"
#include "agents/agent_tables.h"
#include "agents/detection_roots.h"
#include "common/clock.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::agents::testing_support {

namespace fs = std::filesystem;

inline CatalogAgent catalog_row(std::string id, std::string name, std::string category,
                                std::vector<std::string> paths, std::vector<std::string> commands,
                                std::string instruction = "AGENTS.md") {
  CatalogAgent a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.vendor = "Vendor of " + a.id;
  a.region = "global";
  a.category = std::move(category);
  a.description = "Description of " + a.id;
  a.detect_paths = std::move(paths);
  a.commands = std::move(commands);
  a.instruction_file = std::move(instruction);
  a.supports_hooks = a.id == "claude-code";
  return a;
}

inline std::vector<CatalogAgent> sample_catalog() {
  return {
      catalog_row("claude-code", "Claude Code", "cli", {"~/.claude"}, {"claude"}, "CLAUDE.md"),
      catalog_row("codex", "Codex CLI", "cli", {"~/.codex"}, {"codex"}),
      catalog_row("cursor", "Cursor", "ide", {"~/.cursor", "%APPDATA%/Cursor"},
                  {"cursor", "cursor-agent"}),
      catalog_row(
          "copilot-cli", "GitHub Copilot CLI", "cli",
          {"~/.copilot", "~/.copilot/session-store.db", "%LOCALAPPDATA%/Programs/GitHub Copilot",
           "%APPDATA%/GitHub Copilot", "%LOCALAPPDATA%/GitHub Copilot"},
          {"copilot"}),
      catalog_row("amazon-q", "Amazon Q Developer", "cli", {"~/.aws/amazonq"}, {"q"}),
      catalog_row("trae", "Trae", "ide", {"~/.trae", "%APPDATA%/Trae"}, {"trae"}),
      catalog_row("trae-cn", "Trae CN", "ide", {"%APPDATA%/Trae CN"}, {"trae-cn"}),
      catalog_row("doubao", "豆包", "desktop", {"%LOCALAPPDATA%/Doubao"}, {"doubao"}),
      catalog_row("qoder", "Qoder", "ide", {"~/.qoder"}, {"qoder"}),
      catalog_row("qoder-cn", "Qoder CN", "ide", {"~/.qoder-cn"}, {"qoder-cn", "qoder cn"}),
      catalog_row("qwen-code", "Qwen Code", "cli", {"~/.qwen"}, {"qwen"}),
      catalog_row("kimi-cli", "Kimi CLI", "cli", {"~/.kimi"}, {"kimi", "kimi-cli"}),
      catalog_row("omp", "omp", "cli", {"~/.omp"}, {"omp"}),
      catalog_row("pi", "Pi", "cli", {"~/.pi"}, {"pi"}),
  };
}

class FixtureTables final : public AgentTables {
 public:
  FixtureTables(std::vector<CatalogAgent> catalog, std::vector<UserAgentProfile> profiles,
                fs::path profiles_path)
      : catalog_(std::move(catalog)),
        profiles_(std::move(profiles)),
        path_(std::move(profiles_path)) {}
  std::vector<CatalogAgent> catalog() const override { return catalog_; }
  std::vector<UserAgentProfile> user_profiles() const override { return profiles_; }
  fs::path profiles_path() const override { return path_; }

 private:
  std::vector<CatalogAgent> catalog_;
  std::vector<UserAgentProfile> profiles_;
  fs::path path_;
};

inline void make_program(const fs::path& p) {
  palimar::testing::write_text(p, "#!/bin/sh\nexit 0\n");
  fs::permissions(p, fs::perms(0755));
}

inline void make_process(const fs::path& proc, int pid, const std::string& cmdline,
                         const std::string& comm) {
  palimar::testing::write_text(proc / std::to_string(pid) / "cmdline", cmdline);
  palimar::testing::write_text(proc / std::to_string(pid) / "comm", comm);
}

// A whole machine under a temp HOME, with a detection over its tables; the roots and the
// clock are put back afterwards.
class FixtureMachine {
 public:
  explicit FixtureMachine(std::vector<CatalogAgent> catalog = sample_catalog(),
                          std::vector<UserAgentProfile> profiles = {}) {
    const fs::path h = home.path();
    sys = h / "_system";
    roots.home = h;
    roots.app_data = h / ".config";
    roots.local_app_data = h / ".local" / "share";
    roots.user_menu_dirs = {roots.local_app_data / "applications"};
    roots.system_menu_dirs = {sys / "usr/local/share/applications", sys / "usr/share/applications"};
    roots.desktop_dirs = {h / "Desktop"};
    roots.install_dirs = {sys / "opt", h / ".local" / "opt", h / ".local" / "bin"};
    roots.dpkg_status = sys / "var/lib/dpkg/status";
    roots.dpkg_info_dir = sys / "var/lib/dpkg/info";
    roots.flatpak_app_dirs = {sys / "var/lib/flatpak/app",
                              roots.local_app_data / "flatpak" / "app"};
    roots.application_entry_dirs = {roots.user_menu_dirs[0], roots.system_menu_dirs[0],
                                    roots.system_menu_dirs[1],
                                    sys / "var/lib/flatpak/exports/share/applications"};
    roots.proc_root = sys / "proc";
    bin1 = sys / "bin1";
    bin2 = sys / "bin2";
    fs::create_directories(bin1);
    fs::create_directories(bin2);
    fs::create_directories(roots.proc_root);
    roots.path_list = bin1.string() + ":" + bin2.string();
    apply();
    use_tables(std::make_shared<FixtureTables>(std::move(catalog), std::move(profiles),
                                               h / ".ostrand" / "agent-profiles.json"));
    invalidate_agent_detection();
  }
  ~FixtureMachine() {
    invalidate_agent_detection();
    set_detection_roots(std::nullopt);
  }

  // Makes changes to `roots` take effect.
  void apply() { set_detection_roots(roots); }
  void set_profiles(std::vector<UserAgentProfile> profiles) {
    use_tables(std::make_shared<FixtureTables>(sample_catalog(), std::move(profiles),
                                               home.path() / ".ostrand" / "agent-profiles.json"));
  }
  // A fresh detection over other tables.
  void use_tables(std::shared_ptr<const AgentTables> next) {
    tables = std::move(next);
    detection = std::make_unique<AgentDetection>(tables);
  }
  std::vector<DetectedAgent> detect() { return detection->detect(); }
  std::vector<CatalogAgent> catalog() const { return tables->catalog(); }
  common::ManualClock& clock() { return *clock_; }

  palimar::testing::TempHome home;
  fs::path sys;
  fs::path bin1, bin2;
  DetectionRoots roots;
  std::shared_ptr<const AgentTables> tables;
  std::unique_ptr<AgentDetection> detection;

 private:
  palimar::testing::ScopedClock clock_;
};

inline const DetectedAgent* find_agent(const std::vector<DetectedAgent>& list,
                                       const std::string& id) {
  for (const auto& a : list) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

}  // namespace palimar::agents::testing_support
