import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AgentSession, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { WorkspaceDrawer } from "./WorkspaceDrawer";
import { countUnread, entryAge, handOverText, useWorkspaceUnreadCount } from "./workspaceState";
import { partly } from "../../test/partly";

const NOW = Date.parse("2026-12-27T10:00:00Z");
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
const DAY = 86_400_000;

function session(over: Partial<AgentSession>): AgentSession {
  return {
    id: "x",
    agentId: "claude-code",
    agent: "Claude Code",
    title: "t",
    project: "shop",
    cwd: "/w/shop",
    updatedAt: ago(60_000),
    messageCount: 3,
    source: "",
    tokens: 0,
    ...over,
  };
}

let native: FakeNative;
let scanned: AgentSession[];
let copied: string | null;
beforeEach(() => {
  scanned = [
    session({ id: "c1", title: "Fix checkout", source: "/h/c1.jsonl", updatedAt: ago(5 * 60_000) }),
    session({ id: "x2", agentId: "codex", agent: "Codex", title: "Old work", updatedAt: ago(8 * DAY) }),
    session({ id: "cur", agentId: "cursor", agent: "Cursor", title: "Cursor thing" }),
    session({ id: "empty", title: "Nothing here", messageCount: 0 }),
  ];
  native = installFakeNative({
    answers: {
      scan_agent_sessions: () => scanned,
      get_session_messages: () => [],
      open_path: () => null,
    },
  });
  copied = null;
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  localStorage.clear();
  Reflect.deleteProperty(navigator, "clipboard");
});

const snapshot = partly<Snapshot>({ projects: [{ id: "p1", name: "shop", path: "/w/shop" }], chatRuns: [] });

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
  });
}

function drawer(toasts: [string, string][] = []) {
  render(<WorkspaceDrawer open snapshot={snapshot} notify={(tone, text) => toasts.push([tone, text])} onClose={() => {}} />);
  return toasts;
}

const titles = () => [...document.querySelectorAll(".workspace-item-title")].map((e) => e.textContent);
const entry = (title: string) => [...document.querySelectorAll(".workspace-entry")].find((e) => e.textContent?.includes(title)) as HTMLElement;
const inEntry = (title: string, label: string) => entry(title).querySelector(`[aria-label='${label}']`) as HTMLElement;

describe("WorkspaceDrawer", () => {
  it("lists the chat agents' sessions with unread dots until they are selected", async () => {
    localStorage.setItem("workspace-hidden.v1", JSON.stringify(["gone"]));
    scanned.push(session({ id: "gone", title: "Removed before" }));
    drawer();
    await settle();
    expect(native.named("scan_agent_sessions")[0].args).toEqual({ fresh: true });
    expect(titles()).toEqual(["Fix checkout", "Old work"]);
    // Eight days old: not counted in the top bar, yet still marked here.
    expect(entry("Old work").querySelector(".workspace-unread")).not.toBeNull();
    expect(entry("Fix checkout").textContent).toContain("Claude Code · shop · 3 条消息 · 5 分钟前");
    fireEvent.click(screen.getByText("Fix checkout"));
    await settle();
    expect(entry("Fix checkout").querySelector(".workspace-unread")).toBeNull();
    expect(JSON.parse(localStorage.getItem("workspace-seen.v1")!)).toEqual({ c1: scanned[0].updatedAt });
    expect(document.querySelector(".chat-panel")).not.toBeNull();
  });

  it("renames an entry, clears the name again, and Escape cancels", async () => {
    drawer();
    await settle();
    fireEvent.click(inEntry("Fix checkout", "重命名"));
    const field = () => document.querySelector(".workspace-rename") as HTMLInputElement;
    expect(field().value).toBe("Fix checkout");
    expect(document.activeElement).toBe(field());
    fireEvent.change(field(), { target: { value: "  结账修复  " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(titles()).toContain("结账修复");
    expect(JSON.parse(localStorage.getItem("workspace-alias.v1")!)).toEqual({ c1: "结账修复" });
    // The search reads the new name.
    fireEvent.change(screen.getByPlaceholderText("搜索会话、项目或 Agent"), { target: { value: "结账" } });
    expect(titles()).toEqual(["结账修复"]);
    fireEvent.change(screen.getByPlaceholderText("搜索会话、项目或 Agent"), { target: { value: "" } });

    fireEvent.click(inEntry("结账修复", "重命名"));
    fireEvent.change(field(), { target: { value: "never stored" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    fireEvent.blur(document.activeElement ?? document.body);
    expect(titles()).toContain("结账修复");

    fireEvent.click(inEntry("结账修复", "重命名"));
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.blur(field());
    expect(titles()).toContain("Fix checkout");
    expect(JSON.parse(localStorage.getItem("workspace-alias.v1")!)).toEqual({});
  });

  it("removing the active session closes its panel and keeps it out after a reload", async () => {
    drawer();
    await settle();
    fireEvent.click(screen.getByText("Fix checkout"));
    await settle();
    fireEvent.click(inEntry("Fix checkout", "从任务栏移除"));
    expect(document.querySelector(".chat-panel")).toBeNull();
    expect(titles()).toEqual(["Old work"]);
    expect(JSON.parse(localStorage.getItem("workspace-hidden.v1")!)).toEqual(["c1"]);
    fireEvent.click(screen.getByText("刷新"));
    await settle();
    expect(titles()).toEqual(["Old work"]);
  });

  it("hands a session over to the next agent with its last messages copied", async () => {
    native.answers.get_session_messages = () =>
      Array.from({ length: 12 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: i === 11 ? "z".repeat(500) : `m${i}` }));
    const toasts = drawer();
    await settle();
    fireEvent.click(inEntry("Fix checkout", "转交给另一个 Agent"));
    await settle();
    expect(native.named("get_session_messages")[0].args).toEqual({ agentId: "claude-code", sessionId: "c1", source: "/h/c1.jsonl", limit: 12 });
    expect(copied).toBe(
      `继续这个任务（上下文来自 Claude Code）：\n\n用户：m4\n\n助手：m5\n\n用户：m6\n\n助手：m7\n\n用户：m8\n\n助手：m9\n\n用户：m10\n\n助手：${"z".repeat(400)}\n\n请先概括当前进度，再继续。`,
    );
    expect((screen.getByLabelText("Agent") as HTMLSelectElement).value).toBe("codex");
    expect((screen.getByLabelText("项目") as HTMLSelectElement).value).toBe("/w/shop");
    expect(toasts).toEqual([["info", "已复制 Codex 的交接上下文，创建后粘贴发送即可"]]);

    // A failed history read stops there.
    native.answers.get_session_messages = () => {
      throw "读不到会话记录";
    };
    copied = null;
    fireEvent.click(inEntry("Fix checkout", "转交给另一个 Agent"));
    await settle();
    expect(copied).toBeNull();
    expect(toasts[1]).toEqual(["error", "读不到会话记录"]);
  });

  it("a hand-over whose copy fails says so; a session without a folder cannot open one", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async () => {
          throw new Error("denied");
        },
      },
    });
    document.execCommand = () => false;
    scanned[1] = session({ id: "x2", agentId: "codex", agent: "Codex", title: "Old work", cwd: "", project: "elsewhere" });
    const toasts = drawer();
    await settle();
    fireEvent.click(inEntry("Old work", "转交给另一个 Agent"));
    await settle();
    expect(native.named("get_session_messages")).toEqual([]);
    expect((screen.getByLabelText("Agent") as HTMLSelectElement).value).toBe("claude-code");
    expect(toasts).toEqual([["error", "已准备交接内容，但复制失败，请手动复制"]]);
    fireEvent.click(inEntry("Old work", "打开该会话的项目文件夹"));
    expect(toasts[1]).toEqual(["error", "这个会话没有记录工作目录"]);
    fireEvent.click(inEntry("Fix checkout", "打开该会话的项目文件夹"));
    await settle();
    expect(native.named("open_path")[0].args).toEqual({ path: "/w/shop" });
  });

  it("a draft's first reply selects the real session and carries the chosen model over", async () => {
    let answerSend: (id: string) => void = () => {};
    native.answers.send_session_message = () => new Promise<string>((r) => (answerSend = r));
    drawer();
    await settle();
    fireEvent.click(screen.getByText("新建会话"));
    fireEvent.click(screen.getByText("创建"));
    await settle();
    expect(document.querySelector(".chat-title")?.textContent).toBe("新会话 · shop");
    localStorage.setItem("chat-model-labels.v1", JSON.stringify({ "claude-code:": "Opus" }));
    fireEvent.change(screen.getByPlaceholderText(/发消息给这个会话/), { target: { value: "start" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend("r1"));
    expect(native.named("send_session_message")[0].args.sessionId).toBe("");
    const real = session({ id: "new-1", title: "start", source: "/h/new-1.jsonl", updatedAt: ago(1000) });
    scanned = [real, ...scanned];
    act(() => native.fire("session-chat", { runId: "r1", kind: "done", text: "", sessionId: "new-1" }));
    await settle();
    expect(document.querySelector(".chat-title")?.textContent).toBe("start");
    expect(JSON.parse(localStorage.getItem("chat-model-labels.v1")!)["claude-code:new-1"]).toBe("Opus");
    expect(entry("start").querySelector(".workspace-unread")).toBeNull();
    // The draft stays in the list beside the real session.
    expect(titles()).toContain("新会话 · shop");
  });

  it("a reply in an older session keeps that session's own model label", async () => {
    let answerSend: (id: string) => void = () => {};
    native.answers.send_session_message = () => new Promise<string>((r) => (answerSend = r));
    localStorage.setItem("chat-model-labels.v1", JSON.stringify({ "claude-code:": "Opus", "claude-code:c1": "Sonnet" }));
    drawer();
    await settle();
    fireEvent.click(screen.getByText("Fix checkout"));
    await settle();
    fireEvent.change(screen.getByPlaceholderText(/发消息给这个会话/), { target: { value: "more" } });
    fireEvent.click(screen.getByText("发送"));
    await act(async () => answerSend("r2"));
    act(() => native.fire("session-chat", { runId: "r2", kind: "done", text: "", sessionId: "c1" }));
    await settle();
    expect(native.named("scan_agent_sessions").length).toBe(2);
    expect(JSON.parse(localStorage.getItem("chat-model-labels.v1")!)["claude-code:c1"]).toBe("Sonnet");
  });

  it("opens at the session a search hit named, once the list holds it", async () => {
    render(<WorkspaceDrawer open snapshot={snapshot} notify={() => {}} onClose={() => {}} focusSession={{ id: "x2", agentId: "codex" }} />);
    await settle();
    await settle();
    expect(entry("Old work").classList.contains("active")).toBe(true);
    // Chosen once: picking another session afterwards is not undone by the focus.
    await act(async () => fireEvent.click(entry("Fix checkout").querySelector(".workspace-item")!));
    await settle();
    expect(entry("Fix checkout").classList.contains("active")).toBe(true);
    expect(entry("Old work").classList.contains("active")).toBe(false);
  });

  it("creating without a registered project is refused", async () => {
    const toasts: [string, string][] = [];
    render(<WorkspaceDrawer open snapshot={{ ...snapshot, projects: [] }} notify={(tone, text) => toasts.push([tone, text])} onClose={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText("新建会话"));
    fireEvent.click(screen.getByText("创建"));
    expect(toasts).toEqual([["error", "先选择一个项目"]]);
  });

  it("collapses the list column and remembers it", async () => {
    drawer();
    await settle();
    fireEvent.click(screen.getByLabelText("收起任务栏，让对话更宽"));
    expect(screen.queryByPlaceholderText("搜索会话、项目或 Agent")).toBeNull();
    expect(localStorage.getItem("workspace-rail-collapsed.v1")).toBe("1");
    fireEvent.click(screen.getByLabelText("展开任务栏"));
    expect(localStorage.getItem("workspace-rail-collapsed.v1")).toBe("0");
  });
});

describe("workspace unread count", () => {
  it("counts recent unread sessions of the chat agents that are listed", () => {
    const list = [
      session({ id: "a", updatedAt: "2026-12-27T09:00:00Z" }),
      session({ id: "seen", updatedAt: "2026-12-27T09:00:00Z" }),
      session({ id: "newer", updatedAt: "2026-12-27T09:30:00Z" }),
      session({ id: "old", updatedAt: "2026-12-19T09:00:00Z" }),
      session({ id: "hidden", updatedAt: "2026-12-27T09:00:00Z" }),
      session({ id: "other", agentId: "cursor", updatedAt: "2026-12-27T09:00:00Z" }),
      session({ id: "blank", messageCount: 0, updatedAt: "2026-12-27T09:00:00Z" }),
      session({ id: "undated", updatedAt: "" }),
      // 04:00Z on the 20th: more than a week before NOW, though its text sorts after the cutoff's.
      session({ id: "offset-old", updatedAt: "2026-12-20T12:00:00+08:00" }),
      // 09:00Z: the same instant the user saw, written another way.
      session({ id: "offset-seen", updatedAt: "2026-12-27T17:00:00+08:00" }),
    ];
    const seen = { seen: "2026-12-27T09:00:00Z", newer: "2026-12-27T09:00:00Z", "offset-seen": "2026-12-27T09:00:00Z" };
    expect(countUnread(list, seen, ["hidden"], NOW)).toBe(2);
  });

  it("scans while the drawer is closed and keeps its value while it is open", async () => {
    localStorage.setItem("workspace-seen.v1", JSON.stringify({ c1: scanned[0].updatedAt }));
    scanned.push(session({ id: "c3", updatedAt: ago(1000) }));
    const hook = renderHook(({ open }) => useWorkspaceUnreadCount(open), { initialProps: { open: false } });
    await settle();
    expect(native.named("scan_agent_sessions")[0].args).toEqual({ fresh: false });
    expect(hook.result.current).toBe(1);
    hook.rerender({ open: true });
    scanned.push(session({ id: "c4", updatedAt: ago(1000) }));
    await settle();
    expect(native.named("scan_agent_sessions").length).toBe(1);
    expect(hook.result.current).toBe(1);
    hook.rerender({ open: false });
    await settle();
    expect(hook.result.current).toBe(2);
  });

  it("words the age and the hand-over", () => {
    for (const [ms, text] of [
      [30_000, "刚刚"],
      [5 * 60_000, "5 分钟前"],
      [3 * 3_600_000, "3 小时前"],
      [2 * DAY, "2 天前"],
    ] as const) {
      expect(entryAge(new Date(NOW - ms).toISOString(), NOW)).toBe(text);
    }
    expect(entryAge("not a date", NOW)).toBe("");
    expect(handOverText("Codex", [])).toBe("继续这个任务（上下文来自 Codex）：\n\n\n\n请先概括当前进度，再继续。");
  });
});
