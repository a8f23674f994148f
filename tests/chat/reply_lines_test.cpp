// What each agent's output lines become: tables of lines and the events and state they
// leave.
#include <gtest/gtest.h>

#include "chat/reply_lines.h"

namespace {

using namespace palimar;
using namespace palimar::chat;

// Keeps the kind and text of each emitted event in arrival order, so a table row can compare them
// with one vector. The third string and the usage handed to the callback are dropped here; session
// ids and token counts are checked on the TurnState instead.
struct Seen {
  std::vector<std::string> events;  // "kind:text"
  // The returned function holds a pointer to this Seen, so it must not be called after the Seen is
  // gone. Making a new one per line is harmless, since they append to the same vector.
  chat::EmitFn fn() {
    return [this](const std::string& k, const std::string& t, const std::string&,
                  const ChatUsage&) { events.push_back(k + ":" + t); };
  }
};

using Parser = void (*)(TurnState&, const Json&, const EmitFn&);

// Runs the lines in order against one TurnState, so a later line meets whatever the earlier ones
// left there. That is how the tables show replacement, summing and the skipping of repeated text.
void feed(Parser p, TurnState& t, Seen& s, const std::vector<std::string>& lines) {
  for (const auto& l : lines) p(t, Json::parse(l), s.fn());
}

TEST(CodexLines, SessionIdsRepliesToolsUsageAndErrors) {
  // One row is a whole run: its lines, the events expected from them together, and the session id
  // and token counts left at the end.
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> events;
    std::string session;
    int64_t in, out;
  };
  // One byte over the limit for tool output: 700 are kept and the cut marker follows on its own
  // line. The Claude table below feeds exactly 700 and expects no marker.
  const std::string out701(701, 'o');
  // Several rows hold a choice between fields. With both ids in session_meta, the payload's "P"
  // beats thread_id. An agent_message counts on completion, not at its start, or "x" would come
  // twice. A blank or numeric command leaves the bare label, and an error message that is not a
  // string gives the default text.
  const std::vector<Case> cases = {
      {{R"({"type":"thread.started","thread_id":"T"})"}, {}, "T", 0, 0},
      {{R"({"type":"session_meta","thread_id":"T","payload":{"id":"P"}})"}, {}, "P", 0, 0},
      {{R"({"type":"item.started","item":{"type":"agent_message","text":"x"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})"},
       {"delta:x"},
       "",
       0,
       0},
      {{R"({"type":"item.completed","item":{"type":"command_execution","command":"npm test\nnpm run lint","aggregated_output":"  ok  "}})"},
       {"tool:运行命令 · npm test", "tool-result:ok"},
       "",
       0,
       0},
      {{R"({"type":"item.started","item":{"type":"command_execution","command":"   "}})"},
       {"tool:运行命令"},
       "",
       0,
       0},
      {{R"({"type":"item.completed","item":{"type":"command_execution","command":1,"output":")" +
        out701 + R"("}})"},
       {"tool:运行命令", "tool-result:" + std::string(700, 'o') + "\n…（已截断）"},
       "",
       0,
       0},
      {{R"({"type":"turn.completed","usage":{"input_tokens":5,"output_tokens":2}})",
        R"({"type":"turn.completed","usage":{"input_tokens":7,"output_tokens":1.5}})"},
       {},
       "",
       7,
       0},
      {{R"({"type":"event_msg","payload":{"type":"agent_message","message":"m"}})"},
       {"delta:m"},
       "",
       0,
       0},
      {{R"({"type":"error","message":"bad"})", R"({"type":"error","payload":{"message":3}})"},
       {"error:bad", "error:Codex 返回了错误"},
       "",
       0,
       0},
      {{R"({"type":"mystery"})", R"([1,2])", R"("text")"}, {}, "", 0, 0},
  };
  for (const auto& c : cases) {
    TurnState t;
    Seen s;
    feed(parse_codex_exec_line, t, s, c.lines);
    EXPECT_EQ(s.events, c.events) << c.lines[0];
    EXPECT_EQ(t.session_id, c.session);
    // Codex counts are replaced, not summed: 5 and then 7 leave 7. The second line's output of 1.5
    // is no integer and reads as 0, which also overwrites the earlier 2.
    EXPECT_EQ(t.usage.input_tokens, c.in);
    EXPECT_EQ(t.usage.output_tokens, c.out);
  }
}

TEST(OpenCodeLines, TextUsageAccumulatesAndErrors) {
  TurnState t;
  Seen s;
  // All seven lines go through one state, because the two step_finish lines have to add up, unlike
  // the Codex counts above.
  feed(
      parse_opencode_run_line, t, s,
      {R"({"type":"step_start","sessionID":"ses_9"})", R"({"type":"text","part":{"text":"hi"}})",
       R"({"type":"step_finish","part":{"tokens":{"input":10,"output":3},"cost":0.5}})",
       R"({"type":"step_finish","part":{"tokens":{"input":5,"output":9223372036854775807},"cost":1}})",
       R"({"type":"error","error":{"data":{"message":"\u001b[31mred\u001b[0m"}}})",
       R"({"type":"error","error":{"message":""}})", R"({"type":"error"})"});
  EXPECT_EQ(t.session_id, "ses_9");
  EXPECT_EQ(t.usage.input_tokens, 15);
  EXPECT_EQ(t.usage.output_tokens, INT64_MAX);  // held at the limit, not wrapped
  EXPECT_DOUBLE_EQ(t.usage.cost_usd, 1.5);
  // An empty message that is present stays empty and gives "error:", while an error line with no
  // message gets the default text. The colour codes around "red" are removed before the event goes
  // out.
  EXPECT_EQ(s.events, (std::vector<std::string>{"delta:hi", "error:red",
                                                "error:", "error:opencode 返回了错误"}));
}

TEST(CopilotLines, StatisticsBlockEndsTheReply) {
  TurnState t;
  Seen s;
  // This agent's output is plain text, so the parser gets raw lines rather than Json. The blank
  // line adds nothing, and the statistics line switches the rest off: "after" comes later and must
  // not reach the reply.
  for (std::string_view l : {"Hello", "", "world", "Total duration: 3s", "after"}) {
    parse_copilot_text_line(t, l, s.fn());
  }
  // Each line kept gets a newline back, the last one included, and the reply is the deltas joined
  // in order.
  EXPECT_EQ(t.reply_text.str(), "Hello\nworld\n");
  EXPECT_EQ(s.events, (std::vector<std::string>{"delta:Hello\n", "delta:world\n"}));
}

TEST(ClaudeLines, StreamedPiecesToolsResultsAndTheResultLine) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> events;
    std::string reply;
  };
  // Text can arrive twice, as stream pieces and again in the assistant message; after a streamed
  // "A" the repeated "A" is not emitted, though the tool call beside it is. Without pieces the
  // message's own text is used. For tools, a blank command or a numeric url leaves just the name,
  // and a path of 60 is cut to 48. A blank tool result gives no event, and a blank result line
  // does not wipe "kept".
  const std::vector<Case> cases = {
      {{R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})"},
       {},
       ""},
      {{R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"A"}}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"A"},{"type":"tool_use"}]}})"},
       {"delta:A", "tool:工具"},
       "A"},
      {{R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]}})"},
       {"delta:x", "delta:y"},
       "xy"},
      {{R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"  "}},{"type":"tool_use","name":"WebFetch","input":{"url":5,"query":"q"}},{"type":"tool_use","name":"WebSearch","input":{"query":"cats"}},{"type":"tool_use","name":"Read","input":{"file_path":")" +
        std::string(60, 'p') + R"("}}]}})"},
       {"tool:Bash", "tool:WebFetch", "tool:WebSearch · cats",
        "tool:Read · " + std::string(48, 'p')},
       ""},
      {{R"({"type":"user","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]},{"type":"tool_result","content":"   "},{"type":"tool_result","content":")" +
        std::string(700, 'z') + R"("}]}})"},
       {"tool-result:a\nb", "tool-result:" + std::string(700, 'z')},
       ""},
      {{R"({"type":"assistant","message":{"content":[{"type":"text","text":"kept"}]}})",
        R"({"type":"result","result":"   "})"},
       {"delta:kept"},
       "kept"},
      {{R"({"type":"result","is_error":true})"}, {"error:Agent 返回了错误"}, ""},
  };
  for (const auto& c : cases) {
    TurnState t;
    Seen s;
    feed(parse_claude_stream_line, t, s, c.lines);
    EXPECT_EQ(s.events, c.events) << c.lines[0];
    EXPECT_EQ(t.reply_text.str(), c.reply);
  }
  TurnState t;
  Seen s;
  feed(
      parse_claude_stream_line, t, s,
      {R"({"type":"system","session_id":"s1"})",
       R"({"type":"result","session_id":"s2","total_cost_usd":2,"usage":{"input_tokens":3,"cache_creation_input_tokens":4,"cache_read_input_tokens":5,"output_tokens":-2},"result":"R"})"});
  // Both lines carry an id, and the later one wins.
  EXPECT_EQ(t.session_id, "s2");
  // Cache writes and cache reads count as input: 3 + 4 + 5 = 12.
  EXPECT_EQ(t.usage.input_tokens, 12);
  // A negative count passes through as it came; it is not clamped to 0.
  EXPECT_EQ(t.usage.output_tokens, -2);
  EXPECT_DOUBLE_EQ(t.usage.cost_usd, 2.0);
  // Nothing was said before the result line, so its text becomes the reply.
  EXPECT_EQ(t.reply_text.str(), "R");
}

TEST(AnsiAndLabels, StripAndLabel) {
  // The second pair of codes has lost its escape byte and is removed all the same.
  EXPECT_EQ(strip_ansi("\x1b[1;31mred\x1b[0m and [32mgreen[0m"), "red and green");
  EXPECT_EQ(strip_ansi("\x1b[12 no letter"), "o letter");  // through the first letter
  // No letter ends this sequence, so just the escape byte goes and the characters after it stay as
  // text.
  EXPECT_EQ(strip_ansi("end \x1b[1;2"), "end [1;2");
  // With no escape byte, a bracket needs the full shape of a colour code to be removed; "[this]"
  // and "[1;x" do not have it, so ordinary text keeps its brackets.
  EXPECT_EQ(strip_ansi("keep [this] and [1;x"), "keep [this] and [1;x");
  // The cut falls before the carriage return too, so no "\r" is left at the end of the label.
  EXPECT_EQ(tool_label_of_command("ls\r\nrm"), "运行命令 · ls");
  EXPECT_EQ(tool_label_of_command(std::string(60, 'c')), "运行命令 · " + std::string(48, 'c'));
  EXPECT_EQ(read_count(nullptr), 0);
  // This is 2^64 - 1, which does not fit a signed 64-bit count. It has to read as 0, not wrap
  // round to -1.
  Json big = Json::parse("18446744073709551615");
  EXPECT_EQ(read_count(&big), 0);
}

}  // namespace
