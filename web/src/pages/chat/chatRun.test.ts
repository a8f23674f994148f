import { describe, expect, it } from "vitest";
import { modelButtonState } from "./chatModels";
import { chatRunReducer, initialChatRun, isRunning, type ChatRunAction, type ChatRunState } from "./chatRun";
import { EMPTY_REPLY } from "./chatStream";

const run = (actions: ChatRunAction[], from = initialChatRun("c-1", false)) => actions.reduce(chatRunReducer, from);
const send: ChatRunAction = { type: "send", message: { role: "user", text: "hi" } };
const adopt: ChatRunAction = { type: "adopt", runId: "r1" };
const done = (over: Partial<Extract<ChatRunAction, { type: "done" }>> = {}): ChatRunAction => ({
  type: "done",
  reply: "",
  inputTokens: 0,
  outputTokens: 0,
  costUsd: 0,
  seconds: 4,
  ...over,
});
const texts = (s: ChatRunState) => s.messages.map((m) => `${m.role}:${m.text}`);

describe("a chat run", () => {
  it.each<[string, ChatRunAction[], Partial<ChatRunState>, string[]]>([
    ["a send waits for its run", [send], { phase: "sending", awaiting: true, runId: null }, ["user:hi"]],
    ["the send's answer makes it stream", [send, adopt], { phase: "streaming", runId: "r1", awaiting: false }, ["user:hi"]],
    ["its reply is kept, trimmed, when it is done", [send, adopt, { type: "stream", text: "  ok \n" }, done({ reply: "  ok \n" })], { phase: "done", runId: null, streamText: "" }, ["user:hi", "assistant:ok"]],
    ["a reply without text gets the stand-in", [send, adopt, done()], { phase: "done" }, ["user:hi", `assistant:${EMPTY_REPLY}`]],
    ["an error keeps the run until its done, which adds no stand-in", [send, adopt, { type: "runError", error: "boom" }], { phase: "streaming", runId: "r1", error: "boom" }, ["user:hi"]],
    ["and then ends in error", [send, adopt, { type: "runError", error: "boom" }, done()], { phase: "error", runId: null, error: "boom" }, ["user:hi"]],
    ["a stopped run ends stopped, with what it wrote", [send, adopt, { type: "stop" }, done({ reply: "half" })], { phase: "stopped" }, ["user:hi", "assistant:half"]],
    ["a failed send ends it at once and keeps the message", [send, { type: "sendFailed", error: "busy" }], { phase: "error", awaiting: false, error: "busy" }, ["user:hi"]],
    ["a second send while one runs is ignored", [send, adopt, { ...send, message: { role: "user", text: "again" } }], { phase: "streaming" }, ["user:hi"]],
    ["a stop before the run is known does nothing", [send, { type: "stop" }, adopt, done()], { phase: "done", stopAsked: false }, ["user:hi", `assistant:${EMPTY_REPLY}`]],
    ["a late send failure does not end a streaming run", [send, adopt, { type: "sendFailed", error: "late" }], { phase: "streaming", error: "" }, ["user:hi"]],
  ])("%s", (_name, actions, expected, messages) => {
    const s = run(actions);
    expect(s).toMatchObject(expected);
    expect(texts(s)).toEqual(messages);
  });

  it("starts the next message clean: no error, tools, stream or stop of the last one", () => {
    const s = run([send, adopt, { type: "tool", label: "ls" }, { type: "runError", error: "boom" }, { type: "stop" }, done(), send]);
    expect(s).toMatchObject({ phase: "sending", error: "", tools: [], streamText: "", failed: false, stopAsked: false });
    expect(isRunning(s)).toBe(true);
  });

  it("gathers tool output under the last tool, or under a tool of its own", () => {
    expect(run([send, adopt, { type: "toolResult", text: "a" }]).tools).toEqual([{ label: "工具输出", result: "a" }]);
    const s = run([send, adopt, { type: "tool", label: "ls" }, { type: "toolResult", text: "a" }, { type: "toolResult", text: "b" }, { type: "tool", label: "cat" }]);
    expect(s.tools).toEqual([{ label: "ls", result: "a\nb" }, { label: "cat" }]);
  });

  it("counts tokens and speed of finished replies and takes a new session's id", () => {
    const first = run([send, adopt, done({ sessionId: "new-1", inputTokens: 100, outputTokens: 250, costUsd: 0.1, seconds: 4 })], initialChatRun("", false));
    expect(first).toMatchObject({ currentId: "new-1", usage: { input: 100, output: 250, cost: 0.1 }, speed: 63 });
    // A reply without tokens, or too quick to time, keeps the figures of the last one.
    const second = run([send, { type: "adopt", runId: "r2" }, done({ outputTokens: 10, seconds: 0.2 })], first);
    expect(second).toMatchObject({ currentId: "new-1", usage: { input: 100, output: 260 }, speed: 63 });
    expect([...second.own]).toEqual(["r1", "r2"]);
  });

  it("shows the history or why it could not be read, and a run elsewhere clears the error", () => {
    const read = run([{ type: "history", messages: [{ role: "user", text: "old" }] }], initialChatRun("c-1", true));
    expect(read).toMatchObject({ loading: false, error: "" });
    const failed = run([{ type: "historyFailed", error: "日志读不了" }], initialChatRun("c-1", true));
    expect(failed).toMatchObject({ loading: false, error: "日志读不了", phase: "idle" });
    expect(run([{ type: "remoteStarted" }], failed).error).toBe("");
  });
});

describe("the model button", () => {
  it.each([
    // chat agent, busy, agent, read-only → blocked, tip
    [false, false, "cursor", false, true, "这个 Agent 不支持在对话里切换模型"],
    [true, false, "claude-code", true, true, "只读模式（Plan）下 Claude 固定使用 Opus 模型；切回「可改文件」后可切换模型"],
    [true, true, "claude-code", true, true, "只读模式（Plan）下 Claude 固定使用 Opus 模型；切回「可改文件」后可切换模型"],
    [true, true, "codex", false, true, "回复进行中，结束后可切换模型"],
    [true, false, "codex", true, false, "切换当前会话使用的模型"],
    [true, false, "claude-code", false, false, "切换当前会话使用的模型"],
  ])("chat agent %s, busy %s, %s, read-only %s", (chatAgent, busy, agentId, readOnly, blocked, tip) => {
    expect(modelButtonState({ chatAgent, busy, agentId, readOnly })).toMatchObject({ blocked, tip });
  });
});
