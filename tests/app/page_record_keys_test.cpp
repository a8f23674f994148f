// The page declares the records it reads in web/src/api/types.ts by hand. Each case here
// writes one record with the program's own writer and compares its keys with the keys
// the page's interface declares, so a key added, renamed or dropped on one side fails
// here instead of leaving a page reading a key that is never there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agents/sessions_record.h"
#include "app/snapshot.h"
#include "app/subsystems.h"
#include "inject/contract_writer.h"
#include "common/file_io.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"
#include "store/project.h"
#include "support/temp_home.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

struct PageInterface {
  std::set<std::string> required;
  std::set<std::string> optional;
  std::string base;
};

// The exported interfaces of a types.ts: each with its own members' keys (those on the
// interface's own level, not of types nested inside it) and the interface it extends.
std::map<std::string, PageInterface> read_interfaces(const std::string& text) {
  static const std::regex head(R"(^export interface (\w+)(?: extends (\w+))? \{$)");
  static const std::regex member(R"(^\s*(\w+)(\??):)");
  std::map<std::string, PageInterface> out;
  PageInterface* open = nullptr;
  int depth = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!open) {
      if (std::regex_match(line, m, head)) {
        open = &out[m[1]];
        open->base = m[2];
        depth = 1;
      }
      continue;
    }
    if (const size_t comment = line.find("//"); comment != std::string::npos) line.resize(comment);
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.starts_with("/*") || trimmed.starts_with("*")) continue;
    if (depth == 1 && std::regex_search(line, m, member))
      (m[2].length() ? open->optional : open->required).insert(m[1]);
    for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth == 0) open = nullptr;
  }
  return out;
}

const std::map<std::string, PageInterface>& page_interfaces() {
  static const std::map<std::string, PageInterface> interfaces = [] {
    const char* source = std::getenv("PALIMAR_SOURCE_DIR");
    const fs::path root =
        source ? fs::path(source) : fs::path(__FILE__).parent_path().parent_path().parent_path();
    auto text = common::read_file(root / "web" / "src" / "api" / "types.ts");
    EXPECT_TRUE(text.ok()) << text.error();
    return text.ok() ? read_interfaces(*text) : std::map<std::string, PageInterface>{};
  }();
  return interfaces;
}

struct KeyDrift {
  std::vector<std::string> undeclared;     // written, but the page's interface lacks them
  std::vector<std::string> never_written;  // declared, but the writer writes no such key
};

// `complete`: the sample holds every key its writer can write, so a declared key it lacks
// is one the page waits for in vain.
KeyDrift drift(const std::string& name, const OrderedJson& sample, bool complete) {
  KeyDrift d;
  std::set<std::string> declared;
  for (std::string at = name; !at.empty();) {
    auto it = page_interfaces().find(at);
    if (it == page_interfaces().end()) {
      ADD_FAILURE() << "types.ts exports no interface " << at;
      break;
    }
    declared.insert(it->second.required.begin(), it->second.required.end());
    declared.insert(it->second.optional.begin(), it->second.optional.end());
    if (complete)
      for (const std::string& key : it->second.optional)
        if (!sample.contains(key)) d.never_written.push_back(key);
    for (const std::string& key : it->second.required)
      if (!sample.contains(key)) d.never_written.push_back(key);
    at = it->second.base;
  }
  for (auto it = sample.begin(); it != sample.end(); ++it)
    if (!declared.contains(it.key())) d.undeclared.push_back(it.key());
  return d;
}

void expect_same_keys(const std::string& name, const OrderedJson& sample, bool complete = true) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(sample.is_object()) << sample.dump();
  const KeyDrift d = drift(name, sample, complete);
  EXPECT_EQ(d.undeclared, std::vector<std::string>{}) << "written, not declared in types.ts";
  EXPECT_EQ(d.never_written, std::vector<std::string>{}) << "declared in types.ts, never written";
}

TEST(PageInterfaces, AreReadWithTheirOwnKeysOptionalFlagsAndBase) {
  const auto read = read_interfaces(
      "export interface A {\n"
      "  id: string;\n"
      "  /** A comment: not a key. */\n"
      "  note?: string; // nor this: x: y\n"
      "  scale?: { lines: number; files: number } | null;\n"
      "  rows: {\n"
      "    inner: number;\n"
      "  }[];\n"
      "  [key: string]: unknown;\n"
      "}\n"
      "interface Hidden {\n"
      "  h: string;\n"
      "}\n"
      "export interface B extends A {\n"
      "  extra: boolean;\n"
      "}\n");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("A").required, (std::set<std::string>{"id", "rows"}));
  EXPECT_EQ(read.at("A").optional, (std::set<std::string>{"note", "scale"}));
  EXPECT_EQ(read.at("B").required, std::set<std::string>{"extra"});
  EXPECT_EQ(read.at("B").base, "A");
}

TEST(PageInterfaces, DriftNamesTheKeysEachSideLacks) {
  // A real record of the page against a sample that renamed one key.
  OrderedJson session = agents::agent_session_json(agents::AgentSession{});
  session.erase("messageCount");
  session["messages"] = 0;
  const KeyDrift d = drift("AgentSession", session, true);
  EXPECT_EQ(d.undeclared, std::vector<std::string>{"messages"});
  EXPECT_EQ(d.never_written, std::vector<std::string>{"messageCount"});
}

class PageRecordKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    store::invalidate_ledger_cache();
  }
  void TearDown() override { store::invalidate_ledger_cache(); }

  testing::TempHome home_;
};

TEST_F(PageRecordKeys, SnapshotAndItsProjectAndTodoRowsAreTheKeysThePageDeclares) {
  const fs::path dir = home_.path() / "work" / "shop";
  fs::create_directories(dir);
  store::Project project;
  project.id = "p1";
  project.name = "shop";
  project.path = dir.string();
  ASSERT_TRUE(store::save_projects({project}));

  struct OneTodo : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      work::Todo todo;
      todo.id = "t1";
      todo.project = "shop";
      return {todo};
    }
  };
  inject::ContractWriter writer;
  const OneTodo services(writer);
  const OrderedJson snapshot = build_snapshot(services);
  expect_same_keys("Snapshot", snapshot);
  ASSERT_EQ(snapshot["projects"].size(), 1u);
  expect_same_keys("Project", snapshot["projects"][0]);
  ASSERT_EQ(snapshot["todos"].size(), 1u);
  expect_same_keys("Todo", snapshot["todos"][0]);
  // add_project answers the stored record: some of the row's keys.
  expect_same_keys("Project", store::project_to_value(project), false);
}

TEST_F(PageRecordKeys, ConfigLedgerEntryAndAgentSessionAreTheKeysThePageDeclares) {
  expect_same_keys("Config", store::config_to_value(store::default_config()));
  store::LedgerEntry entry;
  entry.change_scale = store::ChangeScale{3, 1};
  expect_same_keys("LedgerEntry", store::ledger_entry_to_ordered(entry));
  expect_same_keys("AgentSession", agents::agent_session_json(agents::AgentSession{}));
}

}  // namespace
}  // namespace palimar::app
