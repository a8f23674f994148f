import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentSession, ChatRun } from "../../api/types";
import { DropZoneRegistry } from "../../attachments/dropZones";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { byTip } from "../../test/shell";
import { loadRecentChatProjects } from "../../lib/recent";
import { filterModels, showsRawValue } from "./chatModels";
import { addAttachmentPaths, droppedFilePaths, isNearBottom, nextFontScale, readFontScale, remotePrompt, remoteRunFor, replySpeed, RunEventGate, sentMessageText } from "./chatStream";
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
  vi.useRealTimers();
  localStorage.clear();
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
    expect(Reflect.get(window, "__hit")).toBeUndefined();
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
    await act(async () => fireEvent.click(byTip("切换当前会话使用的模型")));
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

describe("SessionChatPanel attachments, text scale and elapsed time", () => {
  const zone = "session-chat-claude-code-c-1";

  it("collects up to ten distinct attachments from drops and pastes and sends them", async () => {
    native.answers.import_attachments = (args) => (args.paths as string[]).map((p) => ({ name: p, path: `/store${p}` }));
    const toasts: string[] = [];
    render(<SessionChatPanel session={session} onClose={() => {}} notify={(_, t) => toasts.push(t)} />);
    await settle();
    expect(document.querySelector(`[data-attach-zone='${zone}']`)).not.toBeNull();
    // Desktop drops arrive as raw paths: folders and names without an extension stay out.
    act(() => DropZoneRegistry.get(zone)!.sink([], ["/w/plan.pdf", "/w/folder", "/w/plan.pdf", "/w/a.verylongextension", "/w/notes.md"]));
    const chips = () => [...document.querySelectorAll(".chat-attachment")].map((e) => e.getAttribute("data-tip"));
    expect(chips()).toEqual(["/w/plan.pdf（Ctrl+C 复制路径）", "/w/notes.md（Ctrl+C 复制路径）"]);
    // A pasted path list goes through the import and the stored copy is attached.
    const textbox = screen.getByRole("textbox");
    fireEvent.paste(textbox, { clipboardData: { files: [], items: [], getData: () => "/w/shot.png" } });
    await settle();
    expect(native.named("import_attachments")[0].args).toEqual({ paths: ["/w/shot.png"] });
    expect(chips()[2]).toBe("/store/w/shot.png（Ctrl+C 复制路径）");
    act(() => DropZoneRegistry.get(zone)!.sink([], Array.from({ length: 12 }, (_, i) => `/w/f${i}.txt`)));
    expect(chips().length).toBe(10);
    fireEvent.click(screen.getAllByLabelText("移除")[1]);
    expect(chips().length).toBe(9);
    expect(chips()).not.toContain("/w/notes.md（Ctrl+C 复制路径）");
    // Only attachments, no text.
    fireEvent.click(screen.getByText("发送"));
    await settle();
    const sent = native.named("send_session_message")[0].args;
    expect(sent.text).toBe("请查看附件");
    expect((sent.attachments as string[]).slice(0, 3)).toEqual(["/w/plan.pdf", "/store/w/shot.png", "/w/f0.txt"]);
    expect((sent.attachments as string[]).length).toBe(9);
    const bubble = [...document.querySelectorAll(".chat-msg-user")].pop()!.textContent!;
    expect(bubble).toContain("（附件）");
    expect(bubble).toContain("附件：plan.pdf、shot.png、f0.txt、");
    expect(document.querySelector(".chat-attachment")).toBeNull();
  });

  it("takes the files picked with the paper clip as they are", async () => {
    native.answers["plugin:dialog|open"] = () => ["/w/Makefile", "/w/a.pdf"];
    render(<SessionChatPanel session={session} onClose={() => {}} />);
    await settle();
    fireEvent.click(screen.getByLabelText("添加附件"));
    await settle();
    expect(native.named("plugin:dialog|open")[0].args).toMatchObject({ options: { multiple: true, directory: false } });
    expect([...document.querySelectorAll(".chat-attachment")].map((e) => e.textContent)).toEqual(["Makefile×", "a.pdf×"]);
    expect(native.named("import_attachments")).toEqual([]);
  });

  it("copies an attachment's path with Ctrl+C", async () => {
    let copied = "";
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
    const toasts: string[] = [];
    render(<SessionChatPanel session={session} onClose={() => {}} notify={(_, t) => toasts.push(t)} />);
    await settle();
    act(() => DropZoneRegistry.get(zone)!.sink([], ["/w/plan.pdf"]));
    fireEvent.keyDown(document.querySelector(".chat-attachment")!, { key: "c", ctrlKey: true });
    await settle();
    expect(copied).toBe("/w/plan.pdf");
    expect(toasts).toEqual(["已复制附件路径"]);
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("other agents take no attachments", async () => {
    render(<SessionChatPanel session={{ ...session, agentId: "cursor", agent: "Cursor" }} onClose={() => {}} />);
    await settle();
    expect(document.querySelector("[data-attach-zone]")).toBeNull();
    expect((screen.getByLabelText("添加附件") as HTMLButtonElement).disabled).toBe(true);
  });

  it("Ctrl + wheel scales the body within 0.8..1.8 and remembers it", async () => {
    localStorage.setItem("chat-font-scale.v1", "1.5");
    render(<SessionChatPanel session={session} onClose={() => {}} />);
    await settle();
    const body = document.querySelector(".chat-body") as HTMLElement;
    expect(body.style.fontSize).toBe("18.75px");
    fireEvent.wheel(body, { deltaY: -100 });
    expect(body.style.fontSize).toBe("18.75px");
    for (let i = 0; i < 30; i++) fireEvent.wheel(body, { deltaY: -100, ctrlKey: true });
    expect(body.style.fontSize).toBe("22.5px");
    expect(localStorage.getItem("chat-font-scale.v1")).toBe("1.8");
    for (let i = 0; i < 30; i++) fireEvent.wheel(body, { deltaY: 100, ctrlKey: true });
    expect(body.style.fontSize).toBe("10px");
    expect(localStorage.getItem("chat-font-scale.v1")).toBe("0.8");
  });

  it("counts the seconds of a reply and hints at a slow first one", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    render(<SessionChatPanel session={session} onClose={() => {}} />);
    await settle();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "hi" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend!("r9"));
    const role = () => document.querySelector(".chat-streaming .chat-msg-role")!.textContent;
    expect(role()).toContain(" · 0s");
    act(() => vi.advanceTimersByTime(7000));
    expect(role()).toContain(" · 7s");
    expect(document.querySelector(".chat-thinking")!.textContent).toBe("正在思考…");
    act(() => vi.advanceTimersByTime(1000));
    expect(document.querySelector(".chat-thinking")!.textContent).toContain("（首次回复要加载上下文，通常 5–15 秒；进度会同步到手机上）");
    act(() => native.fire("session-chat", { runId: "r9", kind: "delta", text: "partial" }));
    // The shown stream is refreshed on the next frame.
    act(() => vi.advanceTimersByTime(100));
    expect(role()).not.toMatch(/\ds/);
    act(() => native.fire("session-chat", { runId: "r9", kind: "done", text: "", sessionId: "c-1" }));
    // The next reply starts again from zero.
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "again" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend!("r10"));
    expect(role()).toContain(" · 0s");
  });
});

describe("chat panel helpers", () => {
  it("keep the scale in range", () => {
    let s = 1;
    for (let i = 0; i < 50; i++) s = nextFontScale(s, -1);
    expect(s).toBe(1.8);
    expect(nextFontScale(1, 3)).toBe(0.92);
    expect(nextFontScale(0.84, 3)).toBe(0.8);
    expect(nextFontScale(1.24, 0)).toBe(1.24);
    for (const [stored, read] of [
      [null, 1],
      ["1.36", 1.36],
      ["2", 1],
      ["0.5", 1],
      ["abc", 1],
      ["", 1],
    ] as const) {
      if (stored === null) localStorage.removeItem("chat-font-scale.v1");
      else localStorage.setItem("chat-font-scale.v1", stored);
      expect(readFontScale()).toBe(read);
    }
  });

  it("keep attachments distinct, ordered and at most ten", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `/f${i}.md`);
    expect(addAttachmentPaths(ten, ["/new.md"])).toEqual(ten);
    expect(addAttachmentPaths(["/a.md"], [" /a.md ", "", "/b.md", "/a.md"])).toEqual(["/a.md", "/b.md"]);
    expect(droppedFilePaths(["/a/b.c", "/a/b", "/a.b/c", "/a/.x", "/a/b.abcdefghijkl", "/a/b.abcdefghijklm"])).toEqual(["/a/b.c", "/a/.x", "/a/b.abcdefghijkl"]);
    expect(sentMessageText("", ["a.pdf", "b.png"])).toBe("（附件）\n\n附件：a.pdf、b.png");
    expect(sentMessageText("look", ["a.pdf"])).toBe("look\n\n附件：a.pdf");
    expect(sentMessageText("look", [])).toBe("look");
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

const codex: AgentSession = { ...session, agentId: "codex", agent: "Codex", messageCount: 1, source: "/h/.codex/sessions/c-1.jsonl" };
const run = (over: Partial<ChatRun>): ChatRun => ({ runId: "p1", agentId: "codex", sessionId: "c-1", text: "", prompt: "", remote: true, ...over });
// A reply that names files, and a folder that opens.
function codexAnswers() {
  native.answers.get_session_messages = () => [{ role: "assistant", text: "Edited src/app.ts and /w/shop/docs/plan.md." }];
  native.answers.open_path = () => null;
}

describe("SessionChatPanel on opening", () => {
  beforeEach(codexAnswers);
  it("focuses the input, records the project and offers the files a reply names", async () => {
    render(<SessionChatPanel session={codex} onClose={() => {}} />);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
    expect(loadRecentChatProjects()[0].key).toBe("/w/shop");
    const files = [...document.querySelectorAll(".chat-file")];
    expect(files.map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["plan.md", "/w/shop/docs/plan.md"],
      ["app.ts", "/w/shop/src/app.ts"],
    ]);
    fireEvent.click(files[1]);
    await settle();
    expect(native.named("open_path")[0].args).toEqual({ path: "/w/shop/src" });
  });

  it("draws a long history from its newest message and stands in for the older ones by their height", async () => {
    native.answers.get_session_messages = () => Array.from({ length: 100 }, (_, i) => ({ role: "assistant", text: `answer ${i + 1}` }));
    render(<SessionChatPanel session={codex} onClose={() => {}} />);
    await settle();
    const shown = () => [...document.querySelectorAll(".chat-msg")].map((e) => e.textContent!.replace(/^Codex复制/, ""));
    const count = shown().length;
    expect(count).toBeGreaterThan(5);
    expect(count).toBeLessThan(100);
    expect(shown()).toEqual(Array.from({ length: count }, (_, i) => `answer ${100 - count + i + 1}`));
    const rows = [...document.querySelectorAll<HTMLElement>(".chat-row")].map((r) => Number(r.dataset.index));
    expect(rows).toEqual(Array.from({ length: count }, (_, i) => 100 - count + i));
    const list = document.querySelector<HTMLElement>(".chat-list")!;
    expect(parseFloat(list.style.paddingTop)).toBeGreaterThan(0);
    expect(parseFloat(list.style.paddingBottom)).toBe(0);
  });

  it("a project without a folder is recorded by its name; a failed open is a toast", async () => {
    native.answers.open_path = () => {
      throw "没有这个文件夹";
    };
    const toasts: string[] = [];
    render(<SessionChatPanel session={{ ...codex, cwd: "" }} onClose={() => {}} notify={(_, t) => toasts.push(t)} />);
    await settle();
    expect(loadRecentChatProjects()[0].key).toBe("shop");
    fireEvent.click(screen.getByText("plan.md"));
    await settle();
    expect(toasts).toEqual(["没有这个文件夹"]);
  });
});

describe("SessionChatPanel and a reply running elsewhere", () => {
  beforeEach(codexAnswers);
  it("shows its prompt and text, clears the error, and reads the history 120 ms after it ends", async () => {
    native.answers.get_session_messages = () => {
      throw "日志读不了";
    };
    const { rerender } = render(<SessionChatPanel session={codex} onClose={() => {}} runs={[]} />);
    await settle();
    expect(document.querySelector(".chat-error")?.textContent).toBe("日志读不了");
    rerender(<SessionChatPanel session={codex} onClose={() => {}} runs={[run({ prompt: " 在手机上问的 ", text: "手机上的回复" })]} />);
    expect(document.querySelector(".chat-error")).toBeNull();
    const users = [...document.querySelectorAll(".chat-msg-user")].map((e) => e.textContent);
    expect(users).toEqual([expect.stringContaining("在手机上问的")]);
    expect(document.querySelector(".chat-streaming")?.textContent).toContain("手机端回复中");
    expect(document.querySelector(".chat-streaming")?.textContent).toContain("手机上的回复");
    expect(screen.getByText("启动中…")).toBeTruthy();

    vi.useFakeTimers({ toFake: ["setTimeout"] });
    native.answers.get_session_messages = () => [
      { role: "user", text: "在手机上问的" },
      { role: "assistant", text: "手机上的回复" },
    ];
    const before = native.named("get_session_messages").length;
    rerender(<SessionChatPanel session={codex} onClose={() => {}} runs={[]} />);
    act(() => vi.advanceTimersByTime(100));
    expect(native.named("get_session_messages").length).toBe(before);
    act(() => vi.advanceTimersByTime(30));
    vi.useRealTimers();
    await settle();
    expect(native.named("get_session_messages").length).toBe(before + 1);
    expect([...document.querySelectorAll(".chat-msg")].map((e) => e.textContent)).toEqual([
      expect.stringContaining("在手机上问的"),
      expect.stringContaining("手机上的回复"),
    ]);
    expect(screen.getByText("发送")).toBeTruthy();
  });

  it("this panel's own run is not taken for one elsewhere, before or after its done", async () => {
    const { rerender } = render(<SessionChatPanel session={codex} onClose={() => {}} runs={[]} />);
    await settle();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "hi" } });
    fireEvent.click(screen.getByText("发送"));
    const mine = [run({ runId: "r1", prompt: "hi", remote: false })];
    rerender(<SessionChatPanel session={codex} onClose={() => {}} runs={mine} />);
    expect(document.body.textContent).not.toContain("手机端回复中");
    await act(async () => answerSend!("r1"));
    act(() => native.fire("session-chat", { runId: "r1", kind: "final", text: "ok", sessionId: "c-1", outputTokens: 0 }));
    act(() => native.fire("session-chat", { runId: "r1", kind: "done", text: "", sessionId: "c-1" }));
    // The snapshot still lists the finished run for a moment.
    rerender(<SessionChatPanel session={codex} onClose={() => {}} runs={mine} />);
    expect(document.querySelector(".chat-streaming")).toBeNull();
    expect(screen.getByText("发送")).toBeTruthy();
  });
});

describe("SessionChatPanel reply speed", () => {
  beforeEach(codexAnswers);
  it("shows the output tokens per second of the last reply", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    render(<SessionChatPanel session={codex} onClose={() => {}} />);
    await settle();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "hi" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend!("r1"));
    vi.advanceTimersByTime(4000);
    act(() => native.fire("session-chat", { runId: "r1", kind: "final", text: "ok" }));
    act(() => native.fire("session-chat", { runId: "r1", kind: "done", text: "", sessionId: "c-1", inputTokens: 100, outputTokens: 250 }));
    expect(document.querySelector(".chat-sub")?.textContent).toMatch(/（本次 100 in \/ 250 out） · 63 tok\/s$/);
  });
});

describe("SessionChatPanel model picker", () => {
  beforeEach(codexAnswers);
  const many = Array.from({ length: 9 }, (_, i) => ({ value: `gpt-5.${i}-codex`, label: i === 0 ? "GPT-5.0 Codex" : `Model ${i}`, description: i === 3 ? "fast" : "" }));
  const options = (selected: string, current = "") => ({ current, selected, models: many, note: "" });

  it("searches above eight models and shows a raw value the label does not say", async () => {
    native.answers.get_session_models = () => options("gpt-5.1-codex");
    render(<SessionChatPanel session={codex} onClose={() => {}} />);
    await settle();
    await act(async () => fireEvent.click(byTip("切换当前会话使用的模型")));
    const search = screen.getByPlaceholderText("搜索模型…");
    expect(document.activeElement).toBe(search);
    const items = () => [...document.querySelectorAll(".chat-model-item")].map((e) => e.textContent);
    expect(items()[0]).toBe("GPT-5.0 Codex");
    expect(items()[1]).toBe("Model 1 ✓gpt-5.1-codex");
    fireEvent.change(search, { target: { value: "FAST" } });
    expect(items()).toEqual(["Model 3gpt-5.3-codexfast"]);
    fireEvent.change(search, { target: { value: "claude" } });
    expect(items()).toEqual([]);
    expect(screen.getByText("没有匹配的模型")).toBeTruthy();
  });

  it("takes one switch at a time and drops answers for a key that changed meanwhile", async () => {
    let answerSwitch: ((o: unknown) => void) | null = null;
    native.answers.get_session_models = () => options("gpt-5.1-codex");
    native.answers.set_session_model = () => new Promise((r) => (answerSwitch = r));
    const toasts: string[] = [];
    render(<SessionChatPanel session={codex} onClose={() => {}} notify={(_, t) => toasts.push(t)} />);
    await settle();
    await act(async () => fireEvent.click(byTip("切换当前会话使用的模型")));
    fireEvent.click(screen.getByText("Model 2"));
    fireEvent.click(screen.getByText("Model 4"));
    expect(native.named("set_session_model").map((c) => c.args.model)).toEqual(["gpt-5.2-codex"]);
    expect((screen.getByText("Model 4").closest("button") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answerSwitch!(options("gpt-5.2-codex", "gpt-5.2-codex")));
    expect(toasts).toEqual(["已切换模型：Model 2"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a new session's models answered after its id arrived are dropped", async () => {
    let answerModels: ((o: unknown) => void) | null = null;
    native.answers.get_session_models = () => new Promise((r) => (answerModels = r));
    localStorage.setItem("chat-model-labels.v1", JSON.stringify({ "codex:": "gpt-5.2-codex" }));
    render(<SessionChatPanel session={{ ...codex, id: "draft-1", source: "" }} onClose={() => {}} />);
    await settle();
    await act(async () => fireEvent.click(byTip("切换当前会话使用的模型")));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "hi" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend!("r1"));
    act(() => native.fire("session-chat", { runId: "r1", kind: "final", text: "ok" }));
    act(() => native.fire("session-chat", { runId: "r1", kind: "done", text: "", sessionId: "new-1" }));
    expect(JSON.parse(localStorage.getItem("chat-model-labels.v1")!)["codex:new-1"]).toBe("gpt-5.2-codex");
    await act(async () => answerModels!(options("gpt-5.5-codex", "stale")));
    expect(byTip("切换当前会话使用的模型").textContent).toBe("gpt-5.2-codex");
    expect(JSON.parse(localStorage.getItem("chat-model-labels.v1")!)["codex:"]).toBe("gpt-5.2-codex");
  });
});

describe("chat panel helpers for scrolling, speed, runs elsewhere and models", () => {
  it("count the reader at the end within 48 px", () => {
    for (const [top, height, client, near] of [
      [600, 1000, 400, true],
      [552, 1000, 400, true],
      [551, 1000, 400, false],
      [0, 300, 400, true],
    ] as const) {
      expect(isNearBottom(top, height, client)).toBe(near);
    }
  });

  it("measure a reply's speed only when it took over half a second", () => {
    expect(replySpeed(250, 4)).toBe(63);
    expect(replySpeed(250, 0.5)).toBeNull();
    expect(replySpeed(0, 4)).toBeNull();
    expect(replySpeed(1, 3)).toBe(0);
  });

  it("find a run elsewhere and its prompt", () => {
    const runs = [run({ runId: "mine" }), run({ runId: "x", agentId: "claude-code" }), run({ runId: "p2" })];
    expect(remoteRunFor(runs, "codex", "c-1", new Set(["mine"]), false)?.runId).toBe("p2");
    expect(remoteRunFor(runs, "codex", "c-1", new Set(), true)).toBeUndefined();
    expect(remoteRunFor(runs, "codex", "", new Set(), false)).toBeUndefined();
    expect(remotePrompt("  hi ", [{ role: "user", text: "hi" }])).toBe("");
    expect(remotePrompt("hi", [{ role: "user", text: "hi" }, { role: "assistant", text: "x" }])).toBe("hi");
    expect(remotePrompt("  ", [])).toBe("");
  });

  it("filter models and tell when the raw value adds something", () => {
    const m = [
      { value: "opus", label: "Opus", description: "" },
      { value: "claude-sonnet-4-5", label: "Sonnet 4.5", description: "balanced" },
      { value: "gpt-5", label: "GPT-5", description: "" },
    ];
    expect(filterModels(m, " BAL ").map((x) => x.value)).toEqual(["claude-sonnet-4-5"]);
    expect(filterModels(m, "").length).toBe(3);
    expect(m.map(showsRawValue)).toEqual([false, true, false]);
  });
});
