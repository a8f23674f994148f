/*
 * Exercises the registration of project folders, both the plain record made by add_project_record
 * and the fuller path of register_project, which also runs guard and contract steps through the
 * hooks. Refused paths are compared with the exact message and must leave no projects file behind.
 * Further tests hold the registry to one record per real folder, no overlap between records,
 * unique ids, no lost change among parallel writers and no overwriting of a damaged file.
 * RecordingHooks stands in for the outside effects, so the tests can compare which steps ran and
 * in what order.
 */
#include "store/project_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "common/time.h"
#include "store/container.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project_hooks.h"
#include "support/scoped_clock.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using common::dump_json;
using testing::read_text;
using testing::TempDir;
using testing::TempHome;
using testing::write_text;

// Shared by several rules: system directories, home itself, per-user application folders, the data
// directory and folders above home. A match shows that a path was refused, but not by which of
// these rules.
const std::string kSystemFolder =
    "这是系统目录或用户根目录，不能作为单个项目登记。请选择具体的代码/文档项目目录。";

// Returns its argument so that a folder can be made inside the expression that uses it. A folder
// that already exists is no error.
fs::path make_dir(const fs::path& p) {
  fs::create_directories(p);
  return p;
}

// Kept apart from the hooks and held through a shared pointer: the hooks are copied into the
// fixture, and the test's own pointer must still see the calls.
struct Recorded {
  std::vector<std::string> calls;
};

// Answers with the repository flag, hints and outcomes it is given and records the
// guard, injection and strip calls (none without a record).
struct RecordingHooks : store::QuietProjectHooks {
  bool is_git_repo(const std::string&) const override { return git; }
  void install_git_guard(const Project& p) const override { note("guard " + p.name); }
  std::vector<std::string> detect_project_agent_hints(const std::string&) const override {
    return hints;
  }
  Result<std::vector<ContractOutcome>> inject_project_contracts(
      const Project& p, const std::vector<std::string>& agents, bool force) const override {
    // Gives one line per call, for example "inject app force claude-code codex", so a single
    // comparison covers the name, the flag and the order of the agents.
    std::string call = "inject " + p.name + (force ? " force" : "");
    for (const auto& a : agents) call += " " + a;
    note(call);
    return outcomes;
  }
  void strip_project_contracts(const Project& p) const override { note("strip " + p.name); }
  // The hook methods are const. Writing through the pointer changes the record and no member of
  // the hooks.
  void note(std::string call) const {
    if (rec) rec->calls.push_back(std::move(call));
  }

  std::shared_ptr<Recorded> rec;
  bool git = false;
  std::vector<std::string> hints;
  std::vector<ContractOutcome> outcomes;
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    // The cache is reached through a free function and is not part of the fixture, so it has to be
    // emptied before a test builds its own folders.
    clear_child_project_cache();
    work_ = make_dir(home_.path() / "work");
  }
  TempHome home_;
  fs::path work_;
  // Left as it is, it reports no git repository and records nothing. Tests that look at calls
  // assign a filled one first.
  RecordingHooks hooks;
};

TEST_F(Registry, RefusesSystemFoldersAndContainers) {
  const fs::path home = home_.path();
  // Desktop itself is refused as a container, yet a folder inside it must be accepted, as the last
  // line of the test checks.
  make_dir(home / "Desktop" / "app");
  const fs::path three = make_dir(work_ / "three");
  // The .git folder marks the root itself as a repository, which must not lift the refusal for the
  // three projects below it.
  const fs::path git_root = make_dir(work_ / "gitroot" / ".git").parent_path();
  for (int i = 0; i < 3; ++i) {
    write_text(three / ("p" + std::to_string(i)) / "package.json", "{}");
    write_text(git_root / ("p" + std::to_string(i)) / "package.json", "{}");
  }
  // Three subfolders again, but with three other markers: AGENTS.md inside a dot folder, go.mod,
  // and .git as a plain file instead of a folder. The message must still count 3, so none of them
  // may be passed over.
  const fs::path hidden = make_dir(work_ / "hidden");
  write_text(hidden / ".vscode" / "AGENTS.md", "x");
  write_text(hidden / "a" / "go.mod", "x");
  write_text(hidden / "b" / ".git", "x");
  const std::string count3 =
      "该目录下检测到 3 "
      "个独立项目。如果登记它，多个项目的改动会混进同一条进度线；请改为选择具体的项目目录。";

  // Folders are made while the array is built, so they exist before the loop starts; "missing" is
  // left out on purpose. A trailing slash must not change the verdict, and the Downloads message
  // names the folder without it.
  const std::pair<std::string, std::string> cases[] = {
      {"/", kSystemFolder},
      {home.string(), kSystemFolder},
      {home.string() + "/", kSystemFolder},
      {"/usr", kSystemFolder},
      {"/usr/share", kSystemFolder},
      {"/etc", kSystemFolder},
      {make_dir(home / ".config" / "tool").string(), kSystemFolder},
      {make_dir(home / ".local" / "share" / "app").string(), kSystemFolder},
      {make_dir(home / ".cache" / "x").string(), kSystemFolder},
      {(home / "Desktop").string(), "Desktop 是容器目录，请选择里面具体的项目文件夹。"},
      {make_dir(home / "Downloads").string() + "/",
       "Downloads 是容器目录，请选择里面具体的项目文件夹。"},
      {(work_ / "missing").string(), "目录不存在：" + (work_ / "missing").string()},
      {three.string(), count3},
      {git_root.string(), count3},
      {hidden.string(), count3},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    Result<Project> r = add_project_record(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_FALSE(fs::exists(projects_path()));
  EXPECT_TRUE(add_project_record((home / "Desktop" / "app").string()).ok());
}

// The data directory holds the ledger and every backup; a folder that holds home would
// take home along. A separate XDG_DATA_HOME, so that the data directory is refused for
// what it is and not as a per-user application-data folder.
TEST_F(Registry, RefusesTheDataDirectoryWhatLiesInItAndAnyFolderThatHoldsHome) {
  testing::TempDir xdg;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (xdg.path() / "share").string());
  const fs::path home = home_.path();
  const fs::path data = home_.data_dir();
  make_dir(data / "inbox" / "deep");
  // The links lie in an ordinary work folder. Judged by their own path they would pass, so the
  // refusal has to come from the place they lead to.
  fs::create_directory_symlink(data, work_ / "data-link");
  fs::create_directory_symlink(home.parent_path(), work_ / "above-link");
  // The same few places in several spellings. For example, work/../.ostrand is the data directory,
  // data-link/inbox lies inside it, and work/../.. is the folder above home.
  const std::string cases[] = {
      data.string(),
      data.string() + "/",
      (data / "inbox").string(),
      (data / "inbox" / "deep").string(),
      (home / "work" / ".." / ".ostrand").string(),
      (data / "inbox" / "..").string(),
      (work_ / "data-link").string(),
      (work_ / "data-link" / "inbox").string(),
      home.parent_path().string(),
      (home / "work" / ".." / "..").string(),
      (work_ / "above-link").string(),
      (work_ / "..").string(),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    Result<Project> r = add_project_record(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSystemFolder);
  }
  EXPECT_FALSE(fs::exists(projects_path()));

  // One registered by hand or by an older version is refused too, not handed back.
  Project by_hand;
  by_hand.id = "p1";
  by_hand.name = ".ostrand";
  by_hand.path = data.string();
  by_hand.added_at = "2025-01-01T00:00:00.000+08:00";
  ASSERT_TRUE(save_projects({by_hand}).ok());
  // The folder check has to come before the search for an existing record, or the stored one would
  // be returned as a success.
  Result<Project> again = add_project_record(data.string());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kSystemFolder);

  // Names compare byte for byte: another folder spelled with capitals is a project.
  EXPECT_TRUE(add_project_record(make_dir(home / ".OSTRAND").string()).ok());
}

TEST_F(Registry, RefusesWhatHoldsTheDataDirectoryWhereItsLinkLeads) {
  testing::TempDir elsewhere;
  const fs::path real = make_dir(elsewhere.path() / "store" / "ostrand");
  // A link cannot be created where a folder already stands, so the plain data directory goes
  // first.
  fs::remove_all(home_.path() / ".ostrand");
  fs::create_directory_symlink(real, home_.path() / ".ostrand");
  // Its name begins with that of the folder next to it, "store", but it neither holds the data
  // directory nor lies in it.
  const fs::path sibling = make_dir(elsewhere.path() / "store-sibling");
  // The real data directory, the folder around it and the one above that. None of these paths
  // mentions .ostrand, so the link in home has to be resolved to recognise them.
  for (const fs::path& p : {real, real.parent_path(), elsewhere.path()}) {
    Result<Project> r = add_project_record(p.string());
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), kSystemFolder);
  }
  EXPECT_TRUE(add_project_record(sibling.string()).ok());
}

TEST_F(Registry, AcceptsTwoMarkedSubfoldersAndWritesTheFile) {
  const fs::path app = make_dir(work_ / "app");
  // Two marked subfolders are one short of the three at which a folder is refused as a collection
  // of projects.
  write_text(app / "a" / "package.json", "{}");
  write_text(app / "b" / "package.json", "{}");
  Result<OrderedJson> r = add_project(hooks, app.string());
  ASSERT_TRUE(r.ok()) << r.error();
  const OrderedJson& p = *r;
  EXPECT_EQ(p["name"], "app");
  EXPECT_EQ(p["path"], app.string());
  EXPECT_TRUE(std::string(p["id"]).starts_with("p"));
  std::vector<std::string> keys;
  // The keys are collected by iteration because their order is checked too, not just their
  // presence.
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "path", "addedAt", "agents", "executorAgent",
                                      "alias", "note", "allowContainer", "guardDisabled"}));
  // The id and the time differ between runs, so they are taken from the returned record. Fields
  // that were never set are still written out with their empty values.
  const std::string file = read_text(projects_path());
  EXPECT_EQ(file,
            "[\n  {\n    \"id\": \"" + std::string(p["id"]) +
                "\",\n    \"name\": \"app\",\n    \"path\": \"" + app.string() +
                "\",\n    \"addedAt\": \"" + std::string(p["addedAt"]) +
                "\",\n    \"agents\": [],\n    \"executorAgent\": \"\",\n    \"alias\": \"\",\n    "
                "\"note\": "
                "\"\",\n    \"allowContainer\": false,\n    \"guardDisabled\": false\n  }\n]");
  EXPECT_TRUE(common::parse_rfc3339(std::string(p["addedAt"])).has_value());
}

TEST_F(Registry, SameDirectoryAgainGivesTheStoredRecord) {
  const fs::path app = make_dir(work_ / "app");
  fs::create_directory_symlink(app, work_ / "link");
  Result<Project> first = add_project_record(app.string());
  ASSERT_TRUE(first.ok());
  // A trailing slash, a link and a "." component all lead to the same directory. The answer has to
  // equal the first record, so the path keeps the spelling it was first stored with.
  for (const std::string& again :
       {app.string() + "/", (work_ / "link").string(), (work_ / "." / "app").string()}) {
    Result<Project> r = add_project_record(again);
    ASSERT_TRUE(r.ok()) << again;
    EXPECT_EQ(*r, *first);
  }
  EXPECT_EQ(load_projects().size(), 1u);
}

TEST_F(Registry, RefusesOverlapBothWays) {
  const fs::path outer = make_dir(work_ / "Work");
  const fs::path inner = make_dir(outer / "app");
  const fs::path other = make_dir(work_ / "Work2");
  ASSERT_TRUE(add_project_record(outer.string()).ok());
  Result<Project> below = add_project_record(inner.string());
  ASSERT_FALSE(below.ok());
  // The message names the project that is already registered, not the folder being added.
  EXPECT_EQ(below.error(),
            "该目录与已登记项目「Work」存在包含关系。请选择互不重叠的项目目录，避免重复统计改动。");
  EXPECT_TRUE(add_project_record(other.string()).ok())
      << "a sibling with a common prefix is no overlap";

  // Work was added first and so stands at index 0. It has to go before app can be registered;
  // Work2 stays and overlaps with neither.
  ASSERT_TRUE(remove_project_record(load_projects()[0].id).ok());
  ASSERT_TRUE(add_project_record(inner.string()).ok());
  Result<Project> above = add_project_record(outer.string());
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error(),
            "该目录与已登记项目「app」存在包含关系。请选择互不重叠的项目目录，避免重复统计改动。");
}

TEST(PathContains, Cases) {
  struct Case {
    const char* outer;
    const char* inner;
    bool contains;
  };
  // Containment is strict and goes by whole path components: /a/b holds /a/b/c, but not itself and
  // not /a/bc, which merely shares its first characters. Trailing slashes do not matter, but upper
  // and lower case do.
  const Case cases[] = {
      {"/a/b", "/a/b/c", true}, {"/a/b/", "/a/b/c/", true}, {"/a/b", "/a/b", false},
      {"/a/b", "/a/bc", false}, {"/a/b/c", "/a/b", false},  {"/a/B", "/a/b/c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_contains(c.outer, c.inner), c.contains) << c.outer << " " << c.inner;
}

TEST_F(Registry, IdsStayUniqueWithinOneMillisecond) {
  // The clock stays at this instant through all five registrations, so an id built from the time
  // alone would repeat.
  testing::ScopedClock clock(common::from_unix_millis(1700000000000));
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    Result<Project> r = add_project_record(make_dir(work_ / ("p" + std::to_string(i))).string());
    ASSERT_TRUE(r.ok()) << r.error();
    ids.insert(r->id);
  }
  EXPECT_EQ(ids.size(), 5u);
  // The ids handed back must also be the ones in the file.
  for (const Project& p : load_projects()) EXPECT_TRUE(ids.count(p.id));
}

// Writers on many threads at once, each changing its own project or field, and new
// registrations among them: every change lands.
TEST_F(Registry, ConcurrentWritersOfDifferentProjectsLoseNothing) {
  constexpr int kProjects = 6;
  std::vector<std::string> ids;
  for (int i = 0; i < kProjects; ++i) {
    // These are registered one after another before any thread starts, so they hold positions 0 to
    // 5 in order. The checks at the end rely on that when they use projects[i]; the new ones
    // follow in whatever order they arrive.
    Result<Project> r = add_project_record(make_dir(work_ / ("p" + std::to_string(i))).string());
    ASSERT_TRUE(r.ok()) << r.error();
    ids.push_back(r->id);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kProjects; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. ids is
    // shared by reference, which is fine as no thread alters it.
    threads.emplace_back([&, i] {
      // Four separate changes to one project. A setter that wrote back a list read before another
      // thread's change would undo that change.
      EXPECT_TRUE(update_project_label(ids[i], "alias" + std::to_string(i), "note"));
      EXPECT_TRUE(set_project_executor(ids[i], std::string_view("codex")));
      EXPECT_TRUE(set_container_policy(ids[i], true));
      EXPECT_TRUE(set_project_agents(ids[i], {"agent" + std::to_string(i)}));
    });
    threads.emplace_back([&, i] {
      EXPECT_TRUE(add_project_record(make_dir(work_ / ("new" + std::to_string(i))).string()));
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<Project> projects = load_projects();
  // Six registered beforehand plus six added by the threads.
  ASSERT_EQ(projects.size(), 2u * kProjects);
  for (int i = 0; i < kProjects; ++i) {
    SCOPED_TRACE(i);
    const Project& p = projects[i];
    EXPECT_EQ(p.alias, "alias" + std::to_string(i));
    EXPECT_EQ(p.executor_agent, "codex");
    EXPECT_TRUE(p.allow_container);
    EXPECT_EQ(p.agents, std::vector<std::string>{"agent" + std::to_string(i)});
  }
}

TEST_F(Registry, DamagedFileIsSetAsideNotOverwritten) {
  const std::string damaged = R"([{"id": "p1", "name": "x", "path": "/x"}])";  // addedAt missing
  write_text(projects_path(), damaged);
  EXPECT_TRUE(load_projects().empty());
  EXPECT_FALSE(fs::exists(projects_path()));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(home_.data_dir())) {
    if (e.path().filename().string().starts_with("projects.broken-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);
  // Registration after the damage starts from an empty list, so the broken entry does not come
  // back.
  ASSERT_TRUE(add_project_record(make_dir(work_ / "app").string()).ok());
  EXPECT_EQ(load_projects().size(), 1u);
}

TEST_F(Registry, ReaderIsStrict) {
  // The keys after addedAt may be missing and then take their defaults, and an unknown key is
  // passed over whatever it holds.
  const std::string good =
      R"([{"id": "p1", "name": "n", "path": "/x", "addedAt": "t", "unknown": {"a": 1}}])";
  Result<std::vector<Project>> r = projects_from_json(good);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE((*r)[0].agents.empty());
  EXPECT_FALSE((*r)[0].allow_container);
  EXPECT_EQ(projects_to_pretty_json({}), "[]");
  // A field that may be missing must still have the right type when it is present. The rest fail
  // on a top-level object, a byte order mark, trailing text and an element that is no object.
  for (const char* bad :
       {R"([{"id": "p1", "name": "n", "path": "/x", "addedAt": "t", "agents": [1]}])",
        R"([{"id": "p1", "name": "n", "path": "/x", "addedAt": "t", "allowContainer": 1}])",
        R"({"id": "p1"})", "\xEF\xBB\xBF[]", "[] x", "[1]"}) {
    EXPECT_FALSE(projects_from_json(bad).ok()) << bad;
  }
}

// Fills in the four settings together; the caller keeps its own copy of the record pointer to read
// the calls later.
RecordingHooks recording_hooks(std::shared_ptr<Recorded> rec, bool git,
                               std::vector<std::string> hints,
                               std::vector<ContractOutcome> outcomes) {
  RecordingHooks h;
  h.rec = std::move(rec);
  h.git = git;
  h.hints = std::move(hints);
  h.outcomes = std::move(outcomes);
  return h;
}

TEST_F(Registry, RegistrationRunsGuardAndInjection) {
  auto rec = std::make_shared<Recorded>();
  // The outcomes name codex twice, first skipped and then updated, but the record must list it
  // once.
  hooks = recording_hooks(rec, true, {"claude-code", "codex"},
                          {{"claude-code", "created"}, {"codex", "skipped"}, {"codex", "updated"}});
  const fs::path app = make_dir(work_ / "app");
  Result<Project> p = register_project(hooks, app.string());
  ASSERT_TRUE(p.ok()) << p.error();
  // The guard comes before the injection and runs because git is true here; the next test, with
  // git false, records no guard call.
  EXPECT_EQ(rec->calls,
            (std::vector<std::string>{"guard app", "inject app force claude-code codex"}));
  EXPECT_EQ(p->agents, (std::vector<std::string>{"claude-code", "codex"}));
  // The agents must reach the file as well, not just the returned record.
  EXPECT_EQ(load_projects()[0].agents, p->agents);

  // Adding it again repeats guard and contract steps without a second record.
  rec->calls.clear();
  ASSERT_TRUE(register_project(hooks, app.string()).ok());
  EXPECT_EQ(rec->calls.size(), 2u);
  EXPECT_EQ(load_projects().size(), 1u);
}

TEST_F(Registry, RegistrationWithoutHintsUsesTheUniversalContract) {
  auto rec = std::make_shared<Recorded>();
  hooks = recording_hooks(rec, false, {}, {{"__universal__", "skipped"}});
  Result<Project> p = register_project(hooks, make_dir(work_ / "app").string());
  ASSERT_TRUE(p.ok());
  // With no agent detected, the injection is asked for the placeholder __universal__. That name
  // must not turn up among the project's agents.
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"inject app force __universal__"}));
  EXPECT_TRUE(p->agents.empty());
}

TEST_F(Registry, ContainerIsRegisteredWithoutGuardOrContract) {
  auto rec = std::make_shared<Recorded>();
  // The repository flag is on and an outcome is ready, so an empty record can only come from the
  // container rule.
  hooks = recording_hooks(rec, true, {}, {{"__universal__", "created"}});
  const fs::path ws = make_dir(work_ / "ws");
  // These subfolders have no marker files, so the limit of three projects does not refuse the
  // folder. It still counts as a container, and both hook steps are left out.
  for (const char* n : {"Temp_1", "temp_2", "Backup-old"}) make_dir(ws / n);
  Result<Project> p = register_project(hooks, ws.string());
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_TRUE(rec->calls.empty());
}

TEST_F(Registry, ManageSwitchedOffRefusesBeforeAnything) {
  auto rec = std::make_shared<Recorded>();
  hooks = recording_hooks(rec, true, {}, {});
  ASSERT_TRUE(set_permission("manage", false).ok());
  const std::string refusal =
      "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。";
  // The folder would be accepted otherwise, so the refusal comes from the permission.
  Result<OrderedJson> r = add_project(hooks, make_dir(work_ / "app").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refusal);
  // No project p1 exists. Getting the permission text rather than a success or "项目不存在" shows that
  // the permission is checked before the lookup.
  EXPECT_EQ(remove_project(hooks, "p1").error(), refusal);
  EXPECT_EQ(set_project_executor("p1", "codex").error(), refusal);
  EXPECT_TRUE(rec->calls.empty());
  // Removing an unknown id would normally write an empty list, so the absence of the file shows
  // that removal stopped early too.
  EXPECT_FALSE(fs::exists(projects_path()));
}

TEST_F(Registry, EditCommands) {
  const fs::path app = make_dir(work_ / "app");
  const std::string id = add_project_record(app.string())->id;

  ASSERT_TRUE(set_project_executor(id, "  codex ").ok());
  EXPECT_EQ(find_project(id)->executor_agent, "codex");
  // No value clears the executor to an empty string.
  ASSERT_TRUE(set_project_executor(id, std::nullopt).ok());
  EXPECT_EQ(find_project(id)->executor_agent, "");

  // Ten characters over the limit of 60. The spaces around it are trimmed before the cut, so they
  // use up none of the 60.
  const std::string alias70(70, 'a');
  std::string note;
  // This character takes three bytes in UTF-8. Of 310 characters 300 stay, which makes 900 bytes:
  // the limit counts characters, and a cut by bytes could split one.
  for (int i = 0; i < 310; ++i) note += "注";
  ASSERT_TRUE(update_project_label(id, "  " + alias70 + "\t", " " + note + " ").ok());
  EXPECT_EQ(find_project(id)->alias, std::string(60, 'a'));
  EXPECT_EQ(find_project(id)->note.size(), 300u * 3);

  ASSERT_TRUE(set_container_policy(id, true).ok());
  EXPECT_TRUE(find_project(id)->allow_container);

  for (Status s : {set_container_policy("nope", true), set_project_executor("nope", "x"),
                   update_project_label("nope", "a", "b")}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "项目不存在");
  }
}

TEST_F(Registry, RemoveProject) {
  auto rec = std::make_shared<Recorded>();
  hooks = recording_hooks(rec, false, {}, {});
  // Removing an unknown id succeeds, and with no file yet it leaves an empty list on disk.
  ASSERT_TRUE(remove_project(hooks, "nope").ok());
  EXPECT_EQ(read_text(projects_path()), "[]");

  const std::string id = add_project_record(make_dir(work_ / "app").string())->id;
  ASSERT_TRUE(add_project_record(make_dir(work_ / "other").string()).ok());
  const std::string before = read_text(projects_path());
  ASSERT_TRUE(remove_project(hooks, "nope").ok());
  // With real records present, an unknown id must leave the text unchanged to the byte and strip
  // nothing.
  EXPECT_EQ(read_text(projects_path()), before);
  EXPECT_TRUE(rec->calls.empty());

  ASSERT_TRUE(remove_project(hooks, id).ok());
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"strip app"}));
  ASSERT_EQ(load_projects().size(), 1u);
  EXPECT_EQ(load_projects()[0].name, "other");
}

}  // namespace
}  // namespace palimar::store
