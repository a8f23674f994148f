// The resident line channel without a process: what the dispatcher answers and emits for
// each kind of line, written into a pipe that stands for the agent's standard input.
#include <fcntl.h>
#include <unistd.h>

#include "chat/acp_options.h"
#include "chat/chat_fixture.h"
#include "chat/resident_dispatch.h"
#include "chat/resident_session.h"
#include "chat/resident_turn.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;

// Calls the dispatcher directly on the test's own thread, with sessions built by hand. An answer
// is therefore already in the pipe when feed returns, and no test here has to wait for one.
class ResidentDispatch : public ChatFixture {
 protected:
  // Builds a session that has the write end of a new pipe as its standard input, while the fixture
  // keeps the read end.
  chat::ResidentPtr session(const std::string& agent, bool read_only = false) {
    auto s = std::make_shared<chat::ResidentSession>();
    s->state = &state_;
    int fds[2];
    // Non-blocking mode matters for the reader: the session keeps the write end open, so a
    // blocking read on a drained pipe would hang instead of reporting that nothing is left.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    s->stdin_fd = common::UniqueFd(fds[1]);
    // The read end has to stay open for the whole test, or the dispatcher's writes would fail for
    // lack of a reader.
    reads_.emplace_back(fds[0]);
    s->agent_id = agent;
    s->read_only = read_only;
    s->self = s;
    return s;
  }
  // The lines the last session made has written since the previous call.
  std::vector<std::string> written() {
    std::string bytes;
    char buf[4096];
    ssize_t n;
    // Stops at the first read that yields no bytes, normally the -1 of an empty non-blocking pipe.
    while ((n = ::read(reads_.back().get(), buf, sizeof buf)) > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at newlines and drops them. Bytes after the last newline are not returned, so an
    // answer written without its line end would show up here as missing.
    for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(bytes.substr(start, nl - start));
    }
    return lines;
  }
  // Puts a turn in place as if a message had just been sent. prompt_id is the request whose answer
  // ends an ACP turn; it stays empty for Codex and Claude, whose turns end on a line of their own.
  void begin_turn(chat::ResidentSession& s, const std::string& run_id,
                  std::optional<uint64_t> prompt_id = std::nullopt) {
    auto t = std::make_unique<chat::ResidentTurn>();
    t->waiter = std::make_shared<chat::TextMailbox>();
    t->app = &app_;
    t->run_id = run_id;
    t->start_session_id = "S";
    t->reply.session_id = "S";
    t->prompt_request_id = prompt_id;
    // The turn is filled in first and moved in under state_mutex, the lock has_turn also takes to
    // look at it.
    std::lock_guard lock(s.state_mutex);
    s.turn = std::move(t);
  }
  static bool has_turn(chat::ResidentSession& s) {
    std::lock_guard lock(s.state_mutex);
    return s.turn != nullptr;
  }
  // The assertion leaves just this helper, not the calling test, so after a line that does not
  // parse the test goes on and may fail again further down.
  void feed(chat::ResidentSession& s, std::string_view line) {
    auto v = chat::parse_rpc_line(line);
    ASSERT_TRUE(v) << line;
    chat::dispatch_resident_message(s, std::move(*v));
  }
  std::vector<std::pair<std::string, std::string>> kind_text(const std::string& run) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events_of(run)) out.emplace_back(e["kind"], e["text"]);
    return out;
  }
  // One read end per session made, in that order; written() looks at the last, so a test that
  // makes several sessions must read each before making the next.
  std::vector<common::UniqueFd> reads_;
};

using KT = std::vector<std::pair<std::string, std::string>>;

TEST_F(ResidentDispatch, AgentRequestsAreAnsweredByRule) {
  struct Case {
    std::string agent;
    bool read_only;
    std::string request;
    std::string answer;
  };
  // The lasting grant stands first on purpose: an answer of "o" shows the choice goes by kind and
  // not by position.
  const std::string both =
      R"("options":[{"kind":"allow_always","optionId":"a"},{"kind":"allow_once","optionId":"o"}])";
  // Each answer repeats the request's id with its type, 5 as a number and "p" as a string. In
  // read-only mode a grant is not picked even when nothing else is offered, so the answer is
  // "cancelled"; where refusals are offered, the one-time refusal is taken. Options that are no
  // list also cancel. A method the dispatcher does not know gets -32601, JSON-RPC's "method not
  // found", and Codex's approval request is declined although that session may write.
  const std::vector<Case> cases = {
      // A one-time grant is preferred wherever it stands.
      {"opencode", false,
       R"({"id":5,"method":"session/request_permission","params":{)" + both + "}}",
       R"({"id":5,"jsonrpc":"2.0","result":{"outcome":{"optionId":"o","outcome":"selected"}}})"},
      {"copilot-cli", false,
       R"({"id":6,"method":"session/request_permission","params":{"options":[{"kind":"allow_always","optionId":"a"}]}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"outcome":{"optionId":"a","outcome":"selected"}}})"},
      {"opencode", true,
       R"({"id":"p","method":"session/request_permission","params":{)" + both + "}}",
       R"({"id":"p","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"},
      {"opencode", true,
       R"({"id":7,"method":"session/request_permission","params":{"options":[{"kind":"reject_always","optionId":"ra"},{"kind":"reject_once","optionId":"ro"}]}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"outcome":{"optionId":"ro","outcome":"selected"}}})"},
      {"opencode", false,
       R"({"id":8,"method":"session/request_permission","params":{"options":5}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"},
      {"opencode", false, R"({"id":"x-1","method":"fs/read_text_file","params":{}})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":"x-1","jsonrpc":"2.0"})"},
      {"codex", false, R"({"id":9,"method":"item/commandExecution/requestApproval"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A new session and pipe per case, so the one expected answer cannot be mixed with an earlier
    // one.
    auto s = session(c.agent, c.read_only);
    feed(*s, c.request);
    EXPECT_EQ(written(), std::vector<std::string>{c.answer});
  }
}

TEST_F(ResidentDispatch, ResponsesReachTheirWaiterByExactIntegerId) {
  auto s = session("codex");
  auto box = std::make_shared<chat::JsonMailbox>();
  // Registers a waiter by hand under id 7, in the place where a request still waiting for its
  // answer stands.
  s->pending[7] = box;
  // A text id or a fraction is not the request's id.
  feed(*s, R"({"id":"7","result":1})");
  // 7.0 equals 7 as a number but is parsed as a fraction, so it must not match. Had either odd id
  // been accepted, the waiter would have been handed 1 or 2 and the real answer would have found
  // nobody.
  feed(*s, R"({"id":7.0,"result":2})");
  {
    std::lock_guard lock(s->pending_mutex);
    EXPECT_EQ(s->pending.count(7), 1u);
  }
  feed(*s, R"({"id":7,"result":3})");
  Json got;
  // The deadline is the present moment, so the value must already be in the mailbox; a delivery
  // that came later would fail the test.
  ASSERT_EQ(box->wait_until(std::chrono::steady_clock::now(), &got),
            chat::JsonMailbox::Outcome::kValue);
  // The waiter gets the whole response object, id included, which leaves telling a result from an
  // error to the code that asked.
  EXPECT_EQ(got, Json::parse(R"({"id":7,"result":3})"));
  // Delivery also takes the entry out, so a second answer with the same id would find no waiter.
  EXPECT_TRUE(s->pending.empty());
}

TEST_F(ResidentDispatch, AnAcpTurnEndsOnlyOnItsOwnPromptsAnswer) {
  auto s = session("opencode");
  // The turn belongs to request 4, the number the two answers below are compared with.
  begin_turn(*s, "r1", 4);
  feed(
      *s,
      R"({"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"hi"}}}})");
  // A late answer to an earlier request that timed out ends nothing.
  feed(*s, R"({"id":2,"result":{}})");
  // Id 2 is neither this turn's prompt nor a pending request, so the turn stays open and "hi" is
  // not yet final.
  EXPECT_TRUE(has_turn(*s));
  feed(*s,
       R"({"id":4,"result":{"usage":{"inputTokens":10,"cachedReadTokens":5,"outputTokens":0}}})");
  EXPECT_FALSE(has_turn(*s));
  auto events = events_of("r1");
  // The final text is put together from the chunks, since the prompt's answer carries usage and no
  // text.
  EXPECT_EQ(kind_text("r1"), (KT{{"delta", "hi"}, {"final", "hi"}, {"done", ""}}));
  // Cached reads are added to the input, 10 + 5 = 15, and a reported 0 for output still appears as
  // 0 in the event.
  EXPECT_EQ(events[1]["inputTokens"], 15);
  EXPECT_EQ(events[1]["outputTokens"], 0);

  begin_turn(*s, "r2", 5);
  // An error answer ends the turn as well, with the agent's own message in place of a final event.
  feed(*s, R"({"id":5,"error":{"message":"quota"}})");
  EXPECT_EQ(kind_text("r2"), (KT{{"error", "quota"}, {"done", ""}}));
}

TEST_F(ResidentDispatch, CodexNotificationsBecomeEventsAndEndTheTurn) {
  auto s = session("codex");
  begin_turn(*s, "r1");
  // The first four lines leave the turn open. Reasoning has no label and so gives no event, an MCP
  // call without a name gets the general wording, and an error the agent will retry itself is
  // neither shown nor taken as the end.
  for (
      const char* line : {
          R"({"method":"item/started","params":{"item":{"type":"reasoning"}}})",
          R"({"method":"item/started","params":{"item":{"type":"mcpToolCall"}}})",
          R"({"method":"item/agentMessage/delta","params":{"delta":"x"}})",
          R"({"method":"error","params":{"willRetry":true,"message":"later"}})",
          R"({"method":"turn/completed","params":{"turn":{"items":[{"type":"agentMessage","text":"a"},{"type":"agentMessage","text":"b"}]}}})",
      }) {
    feed(*s, line);
  }
  // The completed items win over the streamed pieces: "a" and "b" are joined to "ab", although
  // just "x" had been streamed.
  EXPECT_EQ(kind_text("r1"),
            (KT{{"tool", "调用 MCP 工具"}, {"delta", "x"}, {"final", "ab"}, {"done", ""}}));
  begin_turn(*s, "r2");
  // With willRetry false the same method does end the turn, and the missing message is replaced by
  // the default text.
  feed(*s, R"({"method":"error","params":{"willRetry":false}})");
  EXPECT_EQ(kind_text("r2"), (KT{{"error", "Agent 返回了错误"}, {"done", ""}}));
  // Without a turn the lines are dropped.
  feed(*s, R"({"method":"item/agentMessage/delta","params":{"delta":"lost"}})");
  // Still the two events from before: the delta that came after the end was not added to the
  // finished run.
  EXPECT_EQ(kind_text("r2").size(), 2u);
}

TEST_F(ResidentDispatch, ClaudeLinesKeepModelAndIdAndRegisterTheReportedId) {
  auto s = session("claude-code");
  // Registered under c1 first, so that the new id reported below has an existing entry to stand
  // beside.
  chat::put_resident_session(state_, "claude-code|c1", s);
  feed(*s, R"({"type":"system","subtype":"init","model":"  opus-x  ","session_id":"c1"})");
  // The init line is read although no turn is running, and the spaces around the model name are
  // trimmed.
  EXPECT_EQ(s->model, "opus-x");
  begin_turn(*s, "r1");
  {
    std::lock_guard lock(s->state_mutex);
    // begin_turn gives the turn the start id "S"; here it must be c1, the key the session is
    // registered under, for c2 to count as a change of id.
    s->turn->start_session_id = "c1";
  }
  feed(
      *s,
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}}})");
  feed(
      *s,
      R"({"type":"result","session_id":"c2","result":"ok","usage":{"input_tokens":3,"output_tokens":4}})");
  // The result line repeats "ok", which was already streamed; it closes the reply without a second
  // delta.
  EXPECT_EQ(kind_text("r1"), (KT{{"delta", "ok"}, {"final", "ok"}, {"done", ""}}));
  EXPECT_EQ(s->session_id, "c2");
  // The old key stays next to the new one, so a chat that still knows the session as c1 and one
  // that learned c2 reach the same process.
  EXPECT_EQ(chat::find_resident_session(state_, "claude-code|c1"), s);
  EXPECT_EQ(chat::find_resident_session(state_, "claude-code|c2"), s);
  // Removal goes by the session itself and not by one key, which is why the key added during the
  // turn goes as well.
  chat::remove_resident_everywhere(state_, s.get());
  EXPECT_EQ(chat::find_resident_session(state_, "claude-code|c2"), nullptr);
}

TEST(ResidentLabels, CodexItemsAcpToolsAndToolOutput) {
  // Commands here are cut at 60, not at the 48 of the one-shot labels. A command item without its
  // command still gets a label, and an unknown type is shown under its own name. The empty string
  // means that nothing is shown: for reasoning, for a type that is not a string, and for an item
  // that is not an object.
  const std::vector<std::pair<std::string, std::string>> codex = {
      {R"({"type":"webSearch"})", "联网检索"},
      {R"({"type":"reasoning"})", ""},
      {R"({"type":"mcpToolCall","name":"n"})", "调用 n"},
      {R"({"type":"commandExecution"})", "运行 命令"},
      {R"({"type":"commandExecution","command":")" + std::string(70, 'c') + "\"}",
       "运行 " + std::string(60, 'c')},
      {R"({"type":"agentMessage"})", "agentMessage"},
      {R"({"type":3})", ""},
      {R"([1])", ""},
  };
  for (const auto& [in, out] : codex) EXPECT_EQ(chat::codex_item_label(Json::parse(in)), out) << in;
  // The title comes first, trimmed and cut to its first line. A blank title falls back to the
  // kind, which is translated if known and shown as it is if not ("odd"). An empty kind gives an
  // empty label, while neither field gives the general one.
  const std::vector<std::pair<std::string, std::string>> acp = {
      {R"({"title":"   Read a.txt\r\nmore"})", "Read a.txt"},
      {R"({"title":"  ","kind":"odd"})", "odd"},
      {R"({"kind":"execute"})", "运行命令"},
      {R"({"kind":""})", ""},
      {R"({})", "工具调用"},
  };
  for (const auto& [in, out] : acp) EXPECT_EQ(chat::acp_tool_label(Json::parse(in)), out) << in;

  // Content must be a list; a plain string counts as no output at all, which is not the same as
  // empty output.
  EXPECT_EQ(chat::acp_tool_output_text(Json::parse(R"({"content":"x"})")), std::nullopt);
  // Both shapes of part are accepted, text inside "content" and text directly on the part. Each is
  // trimmed, the blank third is dropped, and a newline joins the other two.
  EXPECT_EQ(chat::acp_tool_output_text(Json::parse(
                R"({"content":[{"content":{"text":" a "}},{"text":"b"},{"text":"  "}]})")),
            "a\nb");
  Json long_out = {{"content", Json::array({{{"text", std::string(701, 'z')}}})}};
  EXPECT_EQ(chat::acp_tool_output_text(long_out), std::string(700, 'z') + "\n…（已截断）");
}

TEST(ResidentLines, ParsingSkipsBadLinesAndMendsLoneSurrogates) {
  const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"plain words", std::nullopt},
      {"\xff{\"a\":1}", std::nullopt},
      {" {\"a\":1}\r", Json{{"a", 1}}},
      {R"({"t":"\ud800x"})", Json{{"t", "\xEF\xBF\xBDx"}}},
      {R"({"t":"\udc00"})", Json{{"t", "\xEF\xBF\xBD"}}},
      {R"({"t":"\ud83d\ude00"})", Json{{"t", "\xF0\x9F\x98\x80"}}},
      {R"({"t":"\\ud800"})", Json{{"t", "\\ud800"}}},
      {R"({"t":"\ud800\u0041"})", Json{{"t",
                                        "\xEF\xBF\xBD"
                                        "A"}}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chat::parse_rpc_line(in), out) << in;
}

TEST(ResidentLines, ResponseResults) {
  // The presence of "error" decides, even beside a result. Without one the call succeeds, and a
  // missing result reads as null, as it does for a line that is not an object. An empty message is
  // kept as empty; the "unknown error" wording is for errors that have no message to show.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {R"({"id":1,"result":{"a":1}})", true, R"({"a":1})"},
      {R"({"id":1,"result":null})", true, "null"},
      {R"({"id":1})", true, "null"},
      {R"([1])", true, "null"},
      {R"({"id":1,"error":{"message":""}})", false, "m 失败："},
      {R"({"id":1,"error":"bad"})", false, "m 失败：未知错误"},
      {R"({"id":1,"error":{}})", false, "m 失败：未知错误"},
      {R"({"id":1,"error":{"code":1}})", false, "m 失败：未知错误"},
      {R"({"id":1,"result":1,"error":{"message":"x"}})", false, "m 失败：x"},
  };
  for (const auto& [in, ok, out] : cases) {
    auto r = chat::rpc_response_result("m", Json::parse(in));
    ASSERT_EQ(r.ok(), ok) << in;
    // Reads the value or the error according to the expected outcome, which the assertion above
    // has just confirmed.
    EXPECT_EQ(ok ? r->dump() : r.error(), out) << in;
  }
}

TEST(ResidentAcpOptions, ModelOptionParsingAndOpencodeConfigScan) {
  // Five entries that should leave two options. The blank value and the bare 7 are dropped, and
  // the second "a" is merged into the first.
  auto c = chat::parse_acp_model_config(Json::parse(
      R"({"configOptions":[{"id":"mode"},{"id":"model","currentValue":" x/b ","options":[
          {"value":"a"},{"value":"a","name":"other","description":"second"},{"value":"  "},
          {"value":" x/b ","name":" B ","description":" d "},7]}]})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->current_value, "x/b");
  ASSERT_EQ(c->options.size(), 2u);
  // The first "a" had no name and took its value as one, so the duplicate's "other" comes too
  // late. Its description was still empty, so "second" fills it.
  EXPECT_EQ(c->options[0].name, "a");
  EXPECT_EQ(c->options[0].description, "second");
  EXPECT_EQ(c->options[1].name, "B");
  EXPECT_FALSE(chat::parse_acp_model_config(Json::parse(R"({"configOptions":[{"id":"mode"}]})")));

  // The text has a comment, so it is not strict JSON. The brace inside the "x{" string must not
  // shift the nesting, and the inner keys "options" and "models" are not providers. The ids keep
  // the order of the text, and the escaped quote stays as written, backslash included.
  EXPECT_EQ(chat::opencode_provider_ids(R"({
    // my providers
    "model": "P2/m",
    "provider": {
      "P1": {"options": {"baseURL": "x{"}},
      "P\"2": {"models": {"m": {}}}
    }
  })"),
            (std::vector<std::string>{"P1", "P\\\"2"}));
  // A key that merely begins with "provider" does not count.
  EXPECT_TRUE(chat::opencode_provider_ids(R"({"providers":{}})").empty());
}

TEST(ResidentOpencodeLog, OnlyThisSessionsFailedMainCallsCount) {
  const std::string sid = "ses_1";
  // A line counts if it is a stream error, belongs to exactly this session and is not a side call
  // marked small=true or agent=title. The text is trimmed, a blank one counts as none, and a
  // missing closing quote means the rest of the line is taken. The order of the fields does not
  // matter.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(level=ERROR message="stream error" session.id=ses_2 error.error="other")", std::nullopt},
      {R"(message="stream error" session.id=ses_1 small=true error.error="title")", std::nullopt},
      {R"(message="stream error" session.id=ses_1 agent=title error.error="t")", std::nullopt},
      {R"(message="stream error" session.id=ses_1 error.error="  ")", std::nullopt},
      {"message=\"stream error\" session.id=ses_1 error.error=\" quota hit \" x=1\r", "quota hit"},
      {R"(message="stream error" session.id=ses_1 error.error="open to the end)",
       "open to the end"},
      // Another session whose id begins with this one's, and ids that merely contain it.
      {R"(message="stream error" session.id=ses_12 error.error="not ours")", std::nullopt},
      {R"(message="stream error" parent.session.id=ses_1 error.error="not ours")", std::nullopt},
      {R"(message="stream error" error.error="x" session.id=ses_1)", "x"},
  };
  for (const auto& [line, out] : cases)
    EXPECT_EQ(chat::find_opencode_error(line, sid), out) << line;
  const std::string long_line =
      R"(message="stream error" session.id=ses_1 error.error=")" + std::string(300, 'e') + "\"";
  // The search passes over lines that do not match, and the text found is cut at 240 of its 300
  // characters.
  EXPECT_EQ(chat::find_opencode_error("noise\n" + long_line, sid), std::string(240, 'e'));
}

}  // namespace
