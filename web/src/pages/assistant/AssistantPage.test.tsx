import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../api/types";
import { AssistantProvider } from "../../assistant/AssistantProvider";
import { CONVERSATIONS_KEY, MODE_KEY } from "../../assistant/conversations";
import { DropZoneRegistry } from "../../attachments/dropZones";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { byTip, renderPage } from "../../test/shell";
import { AssistantPage } from "./AssistantPage";
import { partly } from "../../test/partly";

const readyStatus = { enabled: true, keyPresent: true, baseUrl: "http://127.0.0.1:1/v1", model: "demo-model", detail: "本地模型端点，无需密钥", keySource: "local" };

let native: FakeNative;
let replies: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[];

beforeEach(() => {
  window.localStorage.clear();
  replies = [];
  native = installFakeNative({
    answers: {
      assistant_status: () => readyStatus,
      list_assistant_tasks: () => [],
      assistant_manage: () => new Promise((resolve, reject) => replies.push({ resolve, reject })),
      import_attachment_data: ({ name, mime }) => ({ name, path: `/h/.ostrand/attachments/x/${name}`, mime, size: 5, kind: "file" }),
      import_attachments: ({ paths }) => (paths as string[]).map((p) => ({ name: p.split("/").pop(), path: p, size: 1, kind: "file" })),
      open_path: () => null,
      assistant_dispatch_todo: () => "已派发",
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const snapshot = (extra: Partial<Snapshot> = {}) =>
  partly<Snapshot>({
    projects: [{ id: "p1", name: "demo", path: "/w/demo", alias: "演示" }],
    todos: [{ id: "t1", status: "open", project: "演示", content: "修一个问题", updatedAt: "2026-12-27T00:00:00Z" }],
    ledgerPath: "/h/.ostrand/ledger.jsonl",
    config: {},
    ...extra,
  });

async function show(snap = snapshot()) {
  const view = renderPage(snap, (s) => (
    <AssistantProvider>
      <AssistantPage snapshot={s} />
    </AssistantProvider>
  ));
  await act(async () => {});
  return view;
}

const input = () => document.querySelector(".assistant-input") as HTMLTextAreaElement;
const lastManage = () => native.named("assistant_manage").at(-1)!.args as { messages: { role: string; content: string; attachments?: { name: string }[] }[] };

describe("composer attachments", () => {
  it("a pasted file is imported, shown as a chip and sent with the next message", async () => {
    const { actions } = await show();
    const file = new File(["hello"], "note.md", { type: "text/markdown" });
    await act(async () => {
      fireEvent.paste(input(), { clipboardData: { files: [file], items: [], getData: () => "" } });
    });
    await waitFor(() => expect(document.querySelector(".assistant-composer .attachment-chip")).not.toBeNull());
    const imported = native.named("import_attachment_data")[0].args;
    expect(imported.name).toBe("note.md");
    expect(imported.mime).toBe("text/markdown");
    expect(String(imported.data)).toMatch(/^data:text\/markdown;base64,/);
    expect(document.querySelector(".assistant-composer .attachment-chip")?.textContent).toContain("note.md");
    expect(actions.notify).toHaveBeenCalledWith("ok", "已添加 1 个附件");

    // Only the attachment: the message reads （附件） and the chips are taken.
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    const sent = lastManage().messages.at(-1)!;
    expect(sent.content).toBe("（附件）");
    expect(sent.attachments?.map((x) => x.name)).toEqual(["note.md"]);
    expect(document.querySelector(".assistant-composer .attachment-chip")).toBeNull();
    expect(document.querySelector(".rail-item .rail-title")?.textContent).toBe("note.md");
    // The sent message keeps its chip in the feed.
    expect(document.querySelector(".assistant-msg.user .attachment-chip")?.textContent).toContain("note.md");
  });

  it("pasted paths are imported from disk; pasted plain words stay text", async () => {
    await show();
    await act(async () => {
      fireEvent.paste(input(), { clipboardData: { files: [], items: [], getData: () => "/w/demo/README.md" } });
    });
    await act(async () => {});
    expect(native.named("import_attachments")[0].args.paths).toEqual(["/w/demo/README.md"]);
    await act(async () => {
      fireEvent.paste(input(), { clipboardData: { files: [], items: [], getData: () => "just words" } });
    });
    expect(native.named("import_attachments")).toHaveLength(1);
    expect([...document.querySelectorAll(".assistant-composer .attachment-chip")].map((e) => e.textContent)).toEqual(["README.md"]);
  });

  it("files dropped on the window over the composer land in its pending list; a failed import says so", async () => {
    const { actions } = await show();
    expect(input().getAttribute("data-attach-zone")).toBe("assistant-composer");
    const zone = DropZoneRegistry.get("assistant-composer");
    expect(zone).not.toBeNull();
    await act(async () => zone!.sink([{ name: "shot.png", path: "/h/.ostrand/attachments/x/shot.png", kind: "image" }], ["/d/shot.png"]));
    expect(document.querySelector(".assistant-composer .attachment-chip.image")?.textContent).toContain("shot.png");

    native.answers.import_attachment_data = () => {
      throw "附件太大";
    };
    await act(async () => {
      fireEvent.drop(input(), { dataTransfer: { files: [new File(["x"], "b.txt")], types: ["Files"], getData: () => "" } });
    });
    await waitFor(() => expect(actions.notify).toHaveBeenCalledWith("error", "附件太大"));
    expect(document.querySelectorAll(".assistant-composer .attachment-chip")).toHaveLength(1);
  });
});

describe("conversation search", () => {
  it("filters by title or any message, ignoring case, and closing it clears the text", async () => {
    const now = Date.now();
    window.localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([
        { id: "a", title: "Release Notes", createdAt: now, updatedAt: now, messages: [{ role: "user", content: "写发布说明" }] },
        { id: "b", title: "周报", createdAt: now, updatedAt: now - 1, messages: [{ role: "assistant", content: "本周修复了 LOGIN 问题" }] },
        { id: "c", title: "杂项", createdAt: now, updatedAt: now - 2, messages: [] },
      ]),
    );
    await show();
    const titles = () => [...document.querySelectorAll(".rail-item .rail-title")].map((e) => e.textContent);
    expect(titles()).toEqual(["Release Notes", "周报", "杂项"]);
    await act(async () => fireEvent.click(byTip("搜索对话")));
    const box = screen.getByPlaceholderText("搜索对话");
    for (const [text, expected] of [
      ["release", ["Release Notes"]],
      ["login", ["周报"]],
      ["发布", ["Release Notes"]],
      ["没有这个词", []],
    ] as const) {
      await act(async () => fireEvent.change(box, { target: { value: text } }));
      expect(titles()).toEqual(expected);
    }
    expect(screen.getByText("没有匹配的对话。")).toBeTruthy();
    await act(async () => fireEvent.click(byTip("清空搜索")));
    expect(titles()).toHaveLength(3);

    await act(async () => fireEvent.change(box, { target: { value: "login" } }));
    await act(async () => fireEvent.click(byTip("搜索对话")));
    expect(screen.queryByPlaceholderText("搜索对话")).toBeNull();
    expect(titles()).toHaveLength(3);
    await act(async () => fireEvent.click(byTip("搜索对话")));
    expect((screen.getByPlaceholderText("搜索对话") as HTMLInputElement).value).toBe("");
  });
});

describe("while a request runs", () => {
  it("shows the context-loading hint from the eighth second and resets the counter afterwards", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    await show();
    await act(async () => fireEvent.change(input(), { target: { value: "你好" } }));
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    const pending = () => document.querySelector(".assistant-msg.pending")?.textContent ?? "";
    expect(pending()).toContain("正在思考并调用工具…");
    await act(async () => vi.advanceTimersByTime(7000));
    expect(pending()).not.toContain("首次请求");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(pending()).toContain("（已 8s，首次请求要加载本机上下文）");
    await act(async () => vi.advanceTimersByTime(3000));
    expect(pending()).toContain("（已 11s，");
    await act(async () => replies[0].resolve({ reply: "好的", thinking: [], actions: [] }));
    expect(pending()).toBe("");

    // A second request starts from zero again.
    await act(async () => fireEvent.change(input(), { target: { value: "再来" } }));
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    expect(pending()).toContain("正在思考并调用工具…");
    expect(pending()).not.toContain("首次请求");
    await act(async () => vi.advanceTimersByTime(7000));
    expect(pending()).not.toContain("首次请求");
  });

  it("toasts the start, the reply and a failure, judged in the conversation the request came from", async () => {
    const { actions } = await show();
    const notify = actions.notify as ReturnType<typeof vi.fn>;
    const toasts = () => notify.mock.calls.filter((c) => String(c[1]).startsWith("AI 助理")).map((c) => `${c[0]}:${c[1]}`);

    await act(async () => fireEvent.change(input(), { target: { value: "第一问" } }));
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    expect(toasts()).toEqual(["info:AI 助理正在回复…"]);
    await act(async () => replies[0].resolve({ reply: "答", thinking: [], actions: [] }));
    expect(toasts()).toEqual(["info:AI 助理正在回复…", "ok:AI 助理已回复"]);

    // The request fails while another, finished conversation is open.
    await act(async () => fireEvent.change(input(), { target: { value: "第二问" } }));
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    await act(async () => fireEvent.click(screen.getByText("新聊天")));
    await act(async () => replies[1].reject("模型超时"));
    expect(toasts().slice(2)).toEqual(["info:AI 助理正在回复…", "error:AI 助理回复失败"]);
  });
});

describe("page frame", () => {
  it("collapses the context panel and the model button opens it on its model tab", async () => {
    const { actions } = await show();
    const panel = document.querySelector(".assistant-context-panel") as HTMLElement;
    expect(panel.hidden).toBe(false);
    await act(async () => fireEvent.click(byTip("收起上下文")));
    expect(panel.hidden).toBe(true);
    expect(panel.hasAttribute("inert")).toBe(true);
    await act(async () => fireEvent.click(document.querySelector(".assistant-model-btn")!));
    expect(panel.hidden).toBe(false);
    expect(screen.getByText("保存并测试")).toBeTruthy();
    expect(byTip("收起上下文")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("打开设置")));
    expect(actions.onNavigate).toHaveBeenCalledWith("settings");
  });

  it("the file card opens the ledger's folder, or says there is none", async () => {
    await show();
    await act(async () => fireEvent.click(byTip("打开账本数据目录")));
    expect(native.named("open_path")[0].args.path).toBe("/h/.ostrand");
    cleanup();
    const { actions } = await show(snapshot({ ledgerPath: "" }));
    await act(async () => fireEvent.click(byTip("打开账本数据目录")));
    expect(actions.notify).toHaveBeenCalledWith("info", "还没有账本目录");
    expect(native.named("open_path")).toHaveLength(1);
  });

  it("dispatching a todo in execute mode marks its project as recently used", async () => {
    window.localStorage.setItem(MODE_KEY, "manage");
    const { actions } = await show();
    await act(async () => fireEvent.click(byTip("可运行命令、读写文件、联网下载、安装技能并启动 Agent")));
    await act(async () => fireEvent.click(screen.getByText("执行", { selector: ".assistant-todo button" })));
    expect(native.named("assistant_dispatch_todo")[0].args.todoId).toBe("t1");
    expect(JSON.parse(window.localStorage.getItem("palimar.recent.projects.v1") ?? "[]")).toEqual(["p1"]);
    expect(actions.notify).toHaveBeenCalledWith("ok", "已派发");
    expect(actions.refresh).toHaveBeenCalled();
  });

  it("shows running tasks in the composer and renders replies as Markdown", async () => {
    native.answers.list_assistant_tasks = () => [{ id: "k", todoId: "t1", project: "demo", content: "", agent: "codex", stage: "running", message: "", startedAt: "", updatedAt: "" }];
    window.localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([{ id: "a", title: "x", createdAt: 1, updatedAt: 1, messages: [{ role: "user", content: "**原样**" }, { role: "assistant", content: "**加粗**" }] }]),
    );
    await show();
    expect(document.querySelector(".assistant-running-chip")?.textContent).toContain("1 个任务运行中");
    expect(document.querySelector(".assistant-msg.assistant strong")?.textContent).toBe("加粗");
    expect(document.querySelector(".assistant-msg.user .assistant-content")?.textContent).toBe("**原样**");
  });
});
