/*
 * Stands in for both ends of a companion request, so handlers can run without a socket or a
 * working desktop. A handler writes its status, headers and body into the in-memory writer, and
 * reply_text() then reads the headers and body to give back the plain JSON. The delegate fills the
 * desktop's place where a server needs one to start: its operations fail with a message naming the
 * operation, and its two listings come back empty.
 */
#pragma once
// What the companion suites share: a writer that keeps what a handler answered, the
// phone's side of the body encryption, and a desktop that has linked nothing yet.

#include <map>
#include <optional>
#include <string>

#include "companion/delegate.h"
#include "net/http_server.h"

namespace palimar::companion::testing {

// Nothing here is ever cleared, so a writer serves one reply; a second one would append its body
// to the first and could leave an old nonce header behind for reply_text().
class CapturingWriter final : public net::HttpResponseWriter {
 public:
  bool add_header(std::string_view name, std::string_view value) override {
    // A name added twice keeps its last value. The map compares names with case, so reply_text()
    // finds the nonce only under its lower-case spelling.
    headers[std::string(name)] = std::string(value);
    return true;
  }
  // The reason phrase and the announced length are dropped, so a test cannot check them here.
  bool start(uint16_t s, std::string_view, std::optional<size_t>) override {
    status = s;
    ++starts;
    return true;
  }
  // Appends, so a reply written in several pieces reads the same as one written at once.
  bool write(std::string_view bytes) override {
    body.append(bytes);
    return true;
  }
  bool finish() override { return true; }

  uint16_t status = 0;
  // Counts the starts, because status alone would hide a reply that was started twice.
  int starts = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Every operation answers that it is not linked yet, under the desktop operation's name.
class UnlinkedDesktop : public CompanionDelegate {
 public:
  Reply snapshot() override { return missing("build_snapshot"); }
  // The return type has no place for an error, so this and skills() answer with empty lists in the
  // usual shape instead of the not-linked message.
  OrderedJson personas() override {
    return OrderedJson{{"agents", OrderedJson::array()}, {"pools", OrderedJson::array()}};
  }
  OrderedJson skills() override { return OrderedJson::array(); }
  // Builds the message by hand because missing() returns a Reply and this method a Status; the
  // wording has to stay the same as there.
  Status open_file(const std::string&) override { return make_error("该功能尚未就绪：open_path"); }
  Reply run_todo(const std::string&, const std::optional<std::string>&) override {
    return missing("run_todo");
  }
  Reply stop_todo(const std::string&) override { return missing("stop_todo"); }
  Reply decide_proposal(const std::string&, const std::string&,
                        const std::optional<std::string>&) override {
    return missing("decide_proposal");
  }
  // The name in the message is the desktop operation's, which can differ from the method's: a
  // capture reports append_app_entry, and saving a skill reports save_skill_and_sync.
  Reply capture(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {
    return missing("append_app_entry");
  }
  Reply update_todo(const std::string&, const std::string&) override {
    return missing("update_todo");
  }
  Reply edit_todo_content(const std::string&, const std::string&) override {
    return missing("edit_todo_content");
  }
  Reply update_note(const std::string&, const std::string&) override {
    return missing("update_note");
  }
  Reply set_note_status(const std::string&, bool) override { return missing("set_note_status"); }
  Reply delete_entry(const std::string&) override { return missing("delete_entry"); }
  Reply restore_entry(const store::LedgerEntry&) override { return missing("restore_entry"); }
  Reply add_entry_attachments(const std::string&, const std::vector<std::string>&) override {
    return missing("add_entry_attachments");
  }
  Reply update_entry_attachments(const std::string&, const std::vector<std::string>&,
                                 const std::vector<std::string>&) override {
    return missing("update_entry_attachments");
  }
  Reply search_workspace(const std::string&, std::optional<uint64_t>) override {
    return missing("search_workspace");
  }
  Reply list_agent_sessions(bool, uint64_t) override { return missing("list_agent_sessions"); }
  Reply read_session_messages(const std::string&, const std::string&, const std::string&,
                              uint64_t) override {
    return missing("read_session_messages");
  }
  Reply start_chat_run(const std::string&, const std::string&, const std::string&,
                       const std::string&, const Json&, bool) override {
    return missing("start_chat_run");
  }
  Reply poll_chat_events(const std::string&, uint64_t, uint64_t) override {
    return missing("poll_chat_events");
  }
  Reply stop_session_chat(const std::string&) override { return missing("stop_session_chat"); }
  Reply get_session_models(const std::string&, const std::string&, const std::string&) override {
    return missing("get_session_models");
  }
  Reply set_session_model(const std::string&, const std::string&, const std::string&,
                          const std::string&) override {
    return missing("set_session_model");
  }
  Reply save_skill(const inject::SkillView&) override { return missing("save_skill_and_sync"); }
  Reply assign_skill(const std::string&, const std::string&, bool) override {
    return missing("assign_skill_and_sync");
  }
  Reply delete_skill(const std::string&) override { return missing("delete_skill_and_sync"); }
  Reply read_pool_persona(const std::string&, const std::string&) override {
    return missing("read_pool_persona_for_device");
  }
  Reply save_pool_persona(const std::string&, const std::string&, const std::string&,
                          const std::optional<std::string>&) override {
    return missing("save_pool_persona_and_sync");
  }
  Reply delete_pool_persona(const std::string&, const std::string&) override {
    return missing("delete_pool_persona_and_sync");
  }
  Reply assign_pool(const std::string&, const std::optional<std::string>&) override {
    return missing("assign_pool_and_sync");
  }
  Reply create_pool(const std::string&) override { return missing("create_pool_for_device"); }
  Reply rename_pool(const std::string&, const std::string&) override {
    return missing("rename_pool_and_sync");
  }
  Reply delete_pool(const std::string&) override { return missing("delete_pool_and_sync"); }

 private:
  // Joins the fixed prefix and the operation name, so missing("run_todo") gives an error that ends
  // in run_todo and shows which call was reached.
  static Reply missing(std::string_view name) {
    return make_error("该功能尚未就绪：" + std::string(name));
  }
};

// The reply's JSON text, decrypted when it was encrypted for the secret.
std::string reply_text(const CapturingWriter& writer, const std::string& secret);

}  // namespace palimar::companion::testing
