import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AgentSession } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { RunEventGate } from "./chatStream";
import { SessionChatPanel } from "./SessionChatPanel";

let native: FakeNative;
let answerSend: ((id: string) => void) | null = null;
beforeEach(() => {
  answerSend = null;
  native = installFakeNative({
    answers: {
      get_session_messages: () => [
        { role: "user", text: '<img src=x onerror="window.__hit=1"> <script>window.__hit=2</script>' },
        { role: "assistant", text: '<svg onload="window.__hit=3"></svg> [a](javascript:window.__hit=4) **ok**' },
      ],
      send_session_message: () => new Promise<string>((r) => (answerSend = r)),
      stop_session_chat: () => null,
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const session: AgentSession = {
  id: "c-1",
  agentId: "claude-code",
  agent: "Claude Code",
  title: "Fix checkout",
  project: "shop",
  cwd: "/w/shop",
  updatedAt: "",
  messageCount: 2,
  source: "/h/.claude/projects/x/c-1.jsonl",
  tokens: 0,
};

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("SessionChatPanel", () => {
  it("shows markup from a session log as literal text", async () => {
    render(<SessionChatPanel session={session} onClose={() => {}} />);
    await settle();
    expect(native.named("get_session_messages")[0].args).toEqual({
      agentId: "claude-code",
      sessionId: "c-1",
      source: session.source,
      limit: 400,
    });
    const body = document.querySelector(".chat-body")!;
    expect(body.querySelector("img, script, svg, a, iframe")).toBeNull();
    expect(body.textContent).toContain('<img src=x onerror="window.__hit=1">');
    expect(body.textContent).toContain("[a](javascript:window.__hit=4)");
    expect(body.querySelector("strong")?.textContent).toBe("ok");
    expect((window as unknown as { __hit?: number }).__hit).toBeUndefined();
  });

  it("streams its own run's reply, holding early events until the send answers", async () => {
    const done: string[] = [];
    render(<SessionChatPanel session={session} onClose={() => {}} onDone={(id) => done.push(id)} />);
    await settle();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "  hello  " } });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    await settle();
    expect(native.named("send_session_message")[0].args).toEqual({
      agentId: "claude-code",
      sessionId: "c-1",
      cwd: "/w/shop",
      text: "hello",
      readOnly: false,
    });
    expect(screen.getByText("启动中…")).toBeTruthy();
    // Another panel's run and this run's first piece arrive before the answer.
    act(() => native.fire("session-chat", { runId: "other", kind: "delta", text: "NOT MINE", sessionId: "z" }));
    act(() => native.fire("session-chat", { runId: "r1", kind: "tool", text: "Bash · ls", sessionId: "c-1" }));
    await act(async () => answerSend!("r1"));
    expect(screen.getByText("Bash · ls")).toBeTruthy();
    expect(screen.getByText("停止")).toBeTruthy();
    act(() => native.fire("session-chat", { runId: "other", kind: "final", text: "NOT MINE", sessionId: "z" }));
    act(() => native.fire("session-chat", { runId: "r1", kind: "final", text: "Hi <b>there</b>", sessionId: "c-1" }));
    expect(document.querySelector(".chat-streaming")?.textContent).toContain("Hi <b>there</b>");
    fireEvent.click(screen.getByText("停止"));
    await settle();
    expect(native.named("stop_session_chat")[0].args).toEqual({ runId: "r1" });
    act(() =>
      native.fire("session-chat", { runId: "r1", kind: "done", text: "", sessionId: "c-1", inputTokens: 1200, outputTokens: 30, costUsd: 0.1 }),
    );
    expect(document.querySelector(".chat-streaming")).toBeNull();
    const msgs = [...document.querySelectorAll(".chat-msg-assistant")].map((e) => e.textContent);
    expect(msgs[msgs.length - 1]).toContain("Hi <b>there</b>");
    expect(document.body.textContent).not.toContain("NOT MINE");
    expect(done).toEqual(["c-1"]);
    expect(document.querySelector(".chat-sub")?.textContent).toContain("本对话 1.2k tok");
    expect(screen.getByText("发送")).toBeTruthy();
  });

  it("an empty reply and a failed send say so", async () => {
    render(<SessionChatPanel session={{ ...session, source: "" }} onClose={() => {}} />);
    await settle();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "x" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend!("r2"));
    act(() => native.fire("session-chat", { runId: "r2", kind: "done", text: "", sessionId: "c-1" }));
    expect(document.body.textContent).toContain("这次 Agent 没有返回任何内容");
    native.answers.send_session_message = () => {
      throw "这个会话正在回复中，等它结束或先点停止";
    };
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "again" } });
    fireEvent.click(screen.getByText("发送"));
    await settle();
    expect(document.querySelector(".chat-error")?.textContent).toBe("这个会话正在回复中，等它结束或先点停止");
  });

  it("switches the session's model and remembers its label", async () => {
    const options = (selected: string, current: string) => ({
      agentId: "claude-code",
      current,
      selected,
      models: [
        { value: "sonnet", label: "Sonnet", description: "" },
        { value: "opus", label: "Opus", description: "opus-4" },
      ],
      note: "",
      editable: true,
    });
    native.answers.get_session_models = () => options("", "默认");
    native.answers.set_session_model = (args) => options(String(args.model), "opus-4");
    const toasts: string[] = [];
    render(<SessionChatPanel session={session} onClose={() => {}} notify={(_, t) => toasts.push(t)} />);
    await settle();
    await act(async () => fireEvent.click(screen.getByTitle("切换当前会话使用的模型")));
    await act(async () => fireEvent.click(screen.getByText("Opus")));
    expect(native.named("set_session_model")[0].args).toEqual({ agentId: "claude-code", sessionId: "c-1", cwd: "/w/shop", model: "opus" });
    expect(toasts).toEqual(["已切换模型：Opus"]);
    expect(JSON.parse(localStorage.getItem("chat-model-labels.v1")!)["claude-code:c-1"]).toBe("opus-4");
    // Claude in read-only mode keeps its model.
    fireEvent.click(screen.getByText("可改文件"));
    expect((screen.getByText("opus-4") as HTMLButtonElement).disabled).toBe(true);
  });

  it("other agents keep the history but cannot send", async () => {
    render(<SessionChatPanel session={{ ...session, agentId: "cursor", agent: "Cursor" }} onClose={() => {}} />);
    await settle();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).disabled).toBe(true);
    expect(screen.getByPlaceholderText("Cursor 暂不支持在 Palimar 里续聊")).toBeTruthy();
  });
});

describe("RunEventGate", () => {
  it("replays held events of the named run and drops the rest", () => {
    const g = new RunEventGate();
    expect(g.offer({ runId: "a", kind: "delta", text: "1" })).toEqual([]);  // not awaiting
    g.begin();
    g.offer({ runId: "b", kind: "delta", text: "x" });
    g.offer({ runId: "a", kind: "delta", text: "2" });
    expect(g.adopt("a").map((e) => e.text)).toEqual(["2"]);
    expect(g.offer({ runId: "b", kind: "delta", text: "y" })).toEqual([]);
    expect(g.offer({ runId: "a", kind: "delta", text: "3" }).length).toBe(1);
    g.end();
    expect(g.offer({ runId: "a", kind: "delta", text: "4" })).toEqual([]);
  });
});
