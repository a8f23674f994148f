#pragma once
// A temp profile with a ledger written line by line and two registered projects.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/temp_home.h"

namespace palimar::work::testing {

namespace fs = std::filesystem;

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.data_dir() / "inbox");
    fs::create_directories(home_.data_dir() / "injected/backups");
    app_dir_ = home_.path() / "code/app";
    fs::create_directories(app_dir_);
    store::Project app;
    app.id = "p-app";
    app.name = "app";
    app.path = app_dir_.string();
    app.added_at = "2025-01-01T00:00:00Z";
    store::Project web = app;
    web.id = "p-web";
    web.name = "web";
    web.path = (home_.path() / "code/web").string();
    ASSERT_TRUE(store::save_projects({app, web}));
  }

  // Appends one raw ledger line, as an agent would.
  void line(const std::string& text) {
    palimar::testing::write_text(store::ledger_path(), ledger_text() + text + "\n");
    store::invalidate_ledger_cache();
  }
  void todo(const std::string& id, const std::string& created, const std::string& project = "app",
            const std::string& extra = "") {
    line(R"({"id":")" + id + R"(","type":"todo","timestamp":")" + created + R"(","project":")" +
         project + R"(","agent":"Palimar","summary":"do )" + id + "\"" + extra + "}");
  }
  void update(const std::string& todo_id, const std::string& status, const std::string& at) {
    line(R"({"type":"todo_update","todoId":")" + todo_id + R"(","status":")" + status +
         R"(","timestamp":")" + at + R"(","agent":"codex"})");
  }
  std::string ledger_text() {
    return fs::exists(store::ledger_path()) ? palimar::testing::read_text(store::ledger_path())
                                            : "";
  }
  fs::path backups() { return store::backups_dir(); }
  size_t backup_count() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(backups())) n += e.is_regular_file();
    return n;
  }

  palimar::testing::TempHome home_;
  fs::path app_dir_;
};

}  // namespace palimar::work::testing
