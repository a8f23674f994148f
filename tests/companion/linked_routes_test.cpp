// The routes as the desktop links them: each family driven through the router against
// the real work-tracking, chat, skill and persona code on a temporary home.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/companion_operations.h"
#include "app/recording_app_handle.h"
#include "chat/chat_state.h"
#include "companion/companion.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "platform/opener.h"
#include "store/ledger.h"
#include "store/permissions.h"
#include "store/project.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

using testing::CapturingWriter;
using testing::reply_text;

// One reply as the phone would see it: the HTTP status and the JSON after decryption.
struct Answer {
  uint16_t status;
  Json body;
};

// The desktop's operations as the application links them, for one test.
class LinkedRoutes : public ::testing::Test {
 protected:
  void link(app::AppHandle* handle) {
    home.data_dir();
    desktop = app::make_desktop_companion(std::make_shared<app::Subsystems>(writer), writer,
                                          chat_state, handle);
  }

  // Goes straight to the router, with no socket and no sign-in. The device identity is made up
  // here, so the scopes passed in are exactly those the route checks, and a test that leaves them
  // out acts as a device that may do everything.
  Answer call(const std::string& method, const std::string& route, const Json& body,
              std::vector<std::string> scopes = {"all"}) {
    // The same 32-byte secret has to reach the router and reply_text(), since both derive the key
    // of the encrypted reply from it.
    DeviceAuth auth{"0123456789abcdef", std::move(scopes), std::string(32, 'k'), "n"};
    net::IncomingRequest request;
    request.method = method;
    CapturingWriter writer;
    route_companion_api(companion, *desktop, writer, request, "/companion/v1/" + route, auth, body);
    // If decryption fails, reply_text() gives a marker such as "<bad tag>", which is not JSON, so
    // the failure surfaces here instead of passing as an answer.
    return {writer.status, Json::parse(reply_text(writer, auth.secret))};
  }

  // Outlives the desktop linked to it.
  inject::ContractWriter writer;
  // Members are destroyed from the last to the first: the companion goes before the desktop, and
  // the desktop before the chat state, the handle and the home it works with. Keep that order when
  // adding a member.
  palimar::testing::TempHome home;
  app::RecordingAppHandle handle;
  chat::ChatState chat_state;
  std::shared_ptr<CompanionDelegate> desktop;
  Companion companion;
};

// Returns a pointer into the list, or nullptr when no entry has the id. The list has to outlive
// the pointer, so a result from a temporary list may only be compared with nullptr.
const store::LedgerEntry* entry(const store::LedgerList& ledger, const std::string& id) {
  for (const auto& e : *ledger)
    if (e.id == id) return &e;
  return nullptr;
}

TEST_F(LinkedRoutes, EntriesAreWrittenEditedAndRemoved) {
  link(&handle);
  store::Project project;
  project.id = "p1";
  project.name = "alpha";
  project.path = home.path().string();
  auto stored = store::save_projects({project});
  ASSERT_TRUE(stored.ok()) << stored.error();

  Answer todo = call("POST", "capture", Json{{"projectId", "p1"}, {"content", "  fix it  "}});
  ASSERT_EQ(todo.status, 200) << todo.body.dump();
  const std::string todo_id = todo.body["id"];
  EXPECT_EQ(todo.body["project"], "alpha");

  // A quick note needs no project.
  Answer note = call("POST", "capture", Json{{"kind", "quick_note"}, {"content", "idea"}});
  ASSERT_EQ(note.status, 200) << note.body.dump();
  const std::string note_id = note.body["id"];

  struct Step {
    const char* route;
    Json body;
    uint16_t status;
    Json reply;
  } steps[] = {
      {"capture", Json{{"project", "nope"}, {"content", "x"}}, 404,
       Json{{"error", "project not found"}}},
      {"todo/status", Json{{"todoId", todo_id}, {"status", "done"}}, 200,
       Json{{"message", "待办已改为 done"}, {"ok", true}}},
      {"todo/edit", Json{{"todo_id", todo_id}, {"content", " fixed "}}, 200, Json{{"ok", true}}},
      {"note/edit", Json{{"note_id", note_id}, {"content", " better idea "}}, 200,
       Json{{"ok", true}}},
      {"note/edit", Json{{"note_id", "missing"}, {"content", "x"}}, 500,
       Json{{"error", "记录不存在"}}},
      {"note/status", Json{{"noteId", note_id}, {"done", "false"}}, 200, Json{{"ok", true}}},
      {"stop", Json{{"todo_id", "unknown-todo"}}, 200, Json()},
  };
  for (const auto& s : steps) {
    Answer a = call("POST", s.route, s.body);
    EXPECT_EQ(a.status, s.status) << s.route << " " << a.body.dump();
    // A null reply marks a step whose body is not compared, only its status.
    if (!s.reply.is_null()) {
      EXPECT_EQ(a.body, s.reply) << s.route;
    }
  }

  const store::LedgerList ledger = store::read_ledger();
  ASSERT_NE(entry(ledger, note_id), nullptr);
  // The edit sent the text with spaces around it and they were trimmed; the later edit of a
  // missing id left this note alone.
  EXPECT_EQ(entry(ledger, note_id)->summary, "better idea");

  EXPECT_EQ(call("POST", "entry/delete", Json{{"entry_id", note_id}}).status, 200);
  // Reads the ledger again, since the list read earlier is a snapshot from before the deletion.
  EXPECT_EQ(entry(store::read_ledger(), note_id), nullptr);
}

// The id is a number where the record needs a string. The 400 marks a malformed request, unlike
// the 500 of an operation that failed, and the empty ledger confirms that nothing was stored.
TEST_F(LinkedRoutes, RestoreRefusesABadRecordBeforeTheOperation) {
  link(&handle);
  Answer bad = call("POST", "entry/restore", Json{{"entry", Json{{"id", 5}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body["error"].is_string());
  EXPECT_TRUE(store::read_ledger()->empty());
}

TEST_F(LinkedRoutes, SkillsAndPoolsGoThroughTheirOperations) {
  link(&handle);
  // The empty id asks for a new skill; the reply carries the id it was given, which the deletion
  // below uses.
  Answer saved = call("POST", "skill/save",
                      Json{{"id", ""},
                           {"name", "Review"},
                           {"description", "Code review"},
                           {"triggers", ""},
                           {"agents", Json::array()},
                           {"content", "Steps"},
                           {"path", ""},
                           {"updatedAt", ""}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string skill_id = saved.body["id"];
  Answer listed = call("GET", "skills", Json::object());
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["skills"].size(), 1u) << listed.body.dump();

  // A name of the wrong type is refused as a bad request.
  EXPECT_EQ(call("POST", "skill/save", Json{{"name", 5}}).status, 400);

  Answer pool = call("POST", "persona/pool/create", Json{{"name", "Writers"}});
  ASSERT_EQ(pool.status, 200) << pool.body.dump();
  EXPECT_EQ(pool.body["name"], "Writers");
  Answer pools = call("GET", "personas", Json::object());
  // The pool is looked up through the listing as well, so the check does not rest on the reply to
  // its own creation.
  EXPECT_EQ(pools.body["pools"].size(), 1u) << pools.body.dump();

  EXPECT_EQ(call("POST", "skill/delete", Json{{"skillId", skill_id}}).body, (Json{{"ok", true}}));
  EXPECT_TRUE(call("GET", "skills", Json::object()).body["skills"].empty());
}

// Unknown ids are not treated alike: polling an unknown run still gives 200 and an events array,
// stopping it gives 500 with the id in the message, and sending to an unknown agent is refused
// with 403.
TEST_F(LinkedRoutes, ChatAndSessionsAnswerOnAnEmptyHome) {
  link(&handle);
  EXPECT_EQ(call("POST", "sessions", Json{{"fresh", true}}).body, Json::array());
  Answer poll = call("POST", "chat/poll", Json{{"runId", "no-such-run"}});
  EXPECT_EQ(poll.status, 200);
  EXPECT_TRUE(poll.body["events"].is_array());
  Answer stop = call("POST", "chat/stop", Json{{"run_id", "no-such-run"}});
  EXPECT_EQ(stop.status, 500);
  EXPECT_EQ(stop.body, (Json{{"error", "对话不存在或已结束：no-such-run"}}));
  Answer send = call("POST", "chat/send", Json{{"agentId", "no-such-agent"}, {"text", "hi"}});
  EXPECT_EQ(send.status, 403) << send.body.dump();
}

// Records what the desktop was asked to open.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_default(const std::filesystem::path& p) override {
    calls.push_back("open " + p.string());
    return {};
  }
  Status open_uri(const std::string& uri) override {
    calls.push_back("uri " + uri);
    return {};
  }
  Status show_item(const std::filesystem::path& p) override {
    calls.push_back("show " + p.string());
    return {};
  }
  std::vector<std::string> calls;
};

TEST_F(LinkedRoutes, PhoneTextsCapturesAndOpeningFollowTheDesktopsRules) {
  link(&handle);
  store::Project project;
  project.id = "p1";
  project.name = "alpha";
  // A directory of its own under the home, so that the script placed in it later belongs to a
  // known project.
  project.path = (home.path() / "alpha").string();
  std::filesystem::create_directories(project.path);
  ASSERT_TRUE(store::save_projects({project}).ok());
  // Only shot.png is created here; gone.png is named in the capture but never exists.
  const std::filesystem::path inbox = ensure_inbox_dir();
  palimar::testing::write_text(inbox / "shot.png", "png");

  // Controls and bidirectional overrides never reach the ledger; tabs and line breaks do.
  // An attachment that cannot be read is left out; the entry is kept.
  Answer todo =
      call("POST", "capture",
           Json{{"projectId", "p1"},
                {"content", "pay \u202Einvoice\u2066 now\u0007\tand\nthen"},
                {"attachments",
                 Json::array({(inbox / "gone.png").string(), (inbox / "shot.png").string()})}});
  ASSERT_EQ(todo.status, 200) << todo.body.dump();
  // Kept in a variable because written points into it.
  const store::LedgerList ledger = store::read_ledger();
  const store::LedgerEntry* written = entry(ledger, todo.body["id"]);
  ASSERT_NE(written, nullptr);
  // The two direction marks and the bell character are gone, while the tab right after the bell
  // and the line break remain.
  EXPECT_EQ(written->summary, "pay invoice now\tand\nthen");
  ASSERT_EQ(written->attachments.size(), 1u);
  // The path of the ledger's own copy, not of the uploaded file, for the refusal tested below.
  const std::string copy = written->attachments[0].path;

  // The phone's open shows the file in the file manager and never launches it; what a
  // phone uploaded is not opened, not even as the entry's copy of it.
  auto opener = std::make_shared<RecordingOpener>();
  // The opener is set for the whole process, so it is put back right after the two requests and
  // before their results are checked.
  platform::set_opener(opener);
  const std::string source = project.path + "/run.sh";
  palimar::testing::write_text(source, "#!/bin/sh\n");
  Answer shown = call("POST", "file/open", Json{{"path", source}});
  Answer refused = call("POST", "file/open", Json{{"path", copy}});
  platform::set_opener(nullptr);
  EXPECT_EQ(shown.status, 200) << shown.body.dump();
  // Exactly one call, and a "show" one: the script was not launched, and the refused request never
  // reached the opener.
  EXPECT_EQ(opener->calls, (std::vector<std::string>{"show " + source}));
  EXPECT_EQ(refused.status, 403);

  // With manage switched off the phone restores nothing, as the desktop does not.
  ASSERT_TRUE(store::set_permission("manage", false));
  // The record is complete and the device holds every scope, so the refusal comes from the
  // desktop's own permission setting. That setting applies on top of the scopes, and its error
  // arrives as a 500 from the operation.
  Answer restore = call("POST", "entry/restore",
                        Json{{"entry", Json{{"id", "e-back"},
                                            {"kind", "todo"},
                                            {"timestamp", "2026-01-02T03:04:05+08:00"},
                                            {"project", "alpha"},
                                            {"content", "x"}}}});
  EXPECT_EQ(restore.status, 500);
  EXPECT_EQ(
      restore.body,
      (Json{{"error", "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。"}}));
  // The refusal has to come before the write, so the entry must not be in the ledger either.
  EXPECT_EQ(entry(store::read_ledger(), "e-back"), nullptr);
}

TEST_F(LinkedRoutes, WithoutTheDesktopRunAndProposalAreNotReady) {
  link(nullptr);
  // Both bodies name things that do not exist, yet the answer is 503: the missing desktop is
  // noticed before any lookup.
  for (const auto& [route, body] : {std::pair{"run", Json{{"todo_id", "t1"}}},
                                    std::pair{"proposal", Json{{"proposalId", "p"}}}}) {
    Answer a = call("POST", route, body);
    EXPECT_EQ(a.status, 503) << route;
    EXPECT_EQ(a.body, (Json{{"error", "desktop is not ready"}})) << route;
  }
}

TEST_F(LinkedRoutes, AProposalIsDecidedOnlyWhileTheMainWindowExists) {
  link(&handle);
  // The same body is sent twice, so only the window can make the answers differ. While it exists
  // the request gets as far as looking for the proposal and fails there with 500.
  const Json body{{"proposalId", "no-such-proposal"}, {"action", "reject"}};
  Answer with_window = call("POST", "proposal", body);
  EXPECT_EQ(with_window.status, 500) << with_window.body.dump();
  EXPECT_EQ(with_window.body, (Json{{"error", "提交建议不存在"}}));
  // Without this window the request stops earlier with 503, which tells the phone that the desktop
  // is not ready rather than that the proposal is unknown.
  handle.remove_window("main");
  Answer without = call("POST", "proposal", body);
  EXPECT_EQ(without.status, 503);
  EXPECT_EQ(without.body, (Json{{"error", "main window is not ready"}}));
}

TEST_F(LinkedRoutes, AMissingScopeStillStopsTheLinkedOperation) {
  link(&handle);
  // The explicit list replaces the default "all", leaving a device that may only read.
  Answer refused =
      call("POST", "capture", Json{{"kind", "quick_note"}, {"content", "x"}}, {"read"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, (Json{{"error", "device cannot capture"}}));
  EXPECT_TRUE(store::read_ledger()->empty());
  EXPECT_EQ(call("POST", "persona/pool/create", Json{{"name", "x"}}, {"read", "capture"}).status,
            403);
  // Asked with full scopes, so the empty list means that the refused request created no pool, not
  // that the pools were hidden from the device.
  EXPECT_TRUE(call("GET", "personas", Json::object()).body["pools"].empty());
}

}  // namespace
}  // namespace palimar::companion
