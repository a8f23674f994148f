import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Attachment, Snapshot, Todo } from "../../api/types";
import { DropZoneRegistry } from "../../attachments/dropZones";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { TodosPage } from "./TodosPage";
import { partly } from "../../test/partly";

const file = (name: string, kind = "file"): Attachment => ({ name, path: `/att/${name}`, kind, size: 2048 }) as Attachment;

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      update_entry_attachments: (args) => [...(args.keep as string[]), ...(args.add as string[])].map((p) => file(String(p).split("/").pop()!)),
      import_attachment_data: (args) => file(String(args.name), "image"),
      get_task_persona: () => ({ content: "只做审查", skillIds: [] }),
      list_skills: () => [],
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const snapshotOf = (todos: Todo[]) => partly<Snapshot>({ projects: [{ id: "p1", name: "app", path: "/w/app" }], agents: [], entries: [], todos, stats: {} });
const row = (id: string) => document.querySelector(`.todo-row[data-id='${id}']`) as HTMLElement;

describe("todo rows", () => {
  it("show the run's outcome once the todo has ended, and keep done todos' run buttons visible but disabled", () => {
    const started = { dispatchStage: "已启动（终端）", dispatchAgent: "Claude Code", dispatchAt: "2026-12-27T08:00:00Z" };
    renderPage(
      snapshotOf([
        { id: "doing", content: "跑着", project: "app", status: "doing", ready: true, attempts: 2, lastError: "上回超时", ...started },
        { id: "done", content: "做完了", project: "app", status: "done", ready: true, ...started },
        { id: "failed", content: "崩了", project: "app", status: "failed", ready: true, attempts: 1, lastError: "Agent 退出码 2，且未回写完成：API error 529", ...started },
      ]),
      (s) => <TodosPage snapshot={s} />,
    );
    const cases: [string, { stage: boolean; error: string; hint: string; runDisabled: boolean; dispatchDisabled: boolean; label: string }][] = [
      ["doing", { stage: true, error: "上次失败", hint: "上回超时", runDisabled: false, dispatchDisabled: false, label: "执行" }],
      ["done", { stage: false, error: "", hint: "", runDisabled: true, dispatchDisabled: true, label: "执行" }],
      ["failed", { stage: false, error: "上次失败：Agent 退出码 2，且未回写完成：API error 529", hint: "Agent 退出码 2，且未回写完成：API error 529", runDisabled: false, dispatchDisabled: false, label: "重试" }],
    ];
    for (const [id, want] of cases) {
      const r = row(id);
      expect(r.textContent!.includes("派单：已启动（终端）"), id).toBe(want.stage);
      const error = r.querySelector(".todo-last-error");
      expect([error?.textContent ?? "", error?.getAttribute("data-tip") ?? ""], id).toEqual([want.error, want.hint]);
      const run = r.querySelector(".todo-run") as HTMLButtonElement;
      expect([run.textContent, run.disabled], id).toEqual([want.label, want.runDisabled]);
      expect((r.querySelector(".todo-dispatch") as HTMLButtonElement).disabled, id).toBe(want.dispatchDisabled);
    }
  });

  it("marks the content as the todo's expandable detail and previews a chip in the viewer", async () => {
    renderPage(snapshotOf([{ id: "t1", content: "看截图", project: "app", status: "open", ready: true, attachments: [file("shot.png", "image")] }]), (s) => <TodosPage snapshot={s} />);
    const content = row("t1").querySelector(".todo-content")!;
    expect([content.getAttribute("data-expandable-title"), content.getAttribute("data-entry-kind"), content.getAttribute("data-entry-id")]).toEqual(["待办详情", "todo", "t1"]);
    expect(content.hasAttribute("data-expandable")).toBe(true);
    await act(async () => fireEvent.click(screen.getByText("shot.png")));
    expect(document.querySelector(".attachment-viewer img")?.getAttribute("alt")).toBe("shot.png");
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(document.querySelector(".attachment-viewer")).toBeNull();
  });
});

describe("editing a todo", () => {
  it("writes a pasted file onto the todo at once, keeping what the editor holds now", async () => {
    const { actions } = renderPage(snapshotOf([{ id: "t1", content: "带附件", project: "app", status: "open", ready: true, attachments: [file("a.txt"), file("b.txt")] }]), (s) => <TodosPage snapshot={s} />);
    await act(async () => fireEvent.click(row("t1").querySelector(".todo-edit-btn")!));
    const editor = () => row("t1").querySelector(".entry-attachments")!;
    expect(Array.from(editor().querySelectorAll(".attachment-chip")).map((c) => c.textContent)).toEqual(["a.txt", "b.txt"]);

    // Removing a.txt in the editor, then pasting, must not bring a.txt back.
    await act(async () => fireEvent.click(editor().querySelector(".attachment-chip .icon-btn")!));
    expect(native.named("update_entry_attachments").at(-1)!.args).toEqual({ entryId: "t1", keep: ["/att/b.txt"], add: [] });
    const shot = new File(["png"], "paste.png", { type: "image/png" });
    await act(async () => fireEvent.paste(row("t1").querySelector("textarea")!, { clipboardData: { files: [shot], items: [], getData: () => "" } }));
    await waitFor(() => expect(native.named("update_entry_attachments")).toHaveLength(2));
    expect(native.named("update_entry_attachments")[1].args).toEqual({ entryId: "t1", keep: ["/att/b.txt"], add: ["/att/paste.png"] });
    await waitFor(() => expect(Array.from(editor().querySelectorAll(".attachment-chip")).map((c) => c.textContent)).toEqual(["b.txt", "paste.png"]));
    expect(actions.refresh).toHaveBeenCalled();
    expect((row("t1").querySelector("textarea") as HTMLTextAreaElement).value).toBe("带附件");
  });
});

describe("task persona", () => {
  it("is the todo-task-persona drop zone and adds dropped files to the text as links", async () => {
    renderPage(snapshotOf([{ id: "t1", content: "审查", project: "app", status: "open", ready: true }]), (s) => <TodosPage snapshot={s} />);
    await act(async () => fireEvent.click(row("t1").querySelector(".todo-persona")!));
    const area = () => document.querySelector(".persona-text") as HTMLTextAreaElement;
    await waitFor(() => expect(area().value).toBe("只做审查"));
    expect(area().getAttribute("data-attach-zone")).toBe("todo-task-persona");
    await act(async () => DropZoneRegistry.get("todo-task-persona")!.sink([file("brief.md"), file("ui.png", "image")], []));
    expect(area().value).toBe("只做审查\n\n附件：\n[brief.md](/att/brief.md)\n![ui.png](/att/ui.png)");
  });
});

describe("running todos", () => {
  it("keeps a todo whose run is still under way disabled when another todo's run ends first", async () => {
    const runs: Record<string, (message: string) => void> = {};
    native.answers.run_todo = (args) => new Promise((resolve) => (runs[String(args.todoId)] = resolve));
    renderPage(
      snapshotOf([
        { id: "t1", content: "慢的", project: "app", status: "open", ready: true },
        { id: "t2", content: "快的", project: "app", status: "open", ready: true },
      ]),
      (s) => <TodosPage snapshot={s} />,
    );
    const runButton = (id: string) => row(id).querySelector(".todo-run") as HTMLButtonElement;
    await act(async () => fireEvent.click(runButton("t1")));
    await act(async () => fireEvent.click(runButton("t2")));
    expect([runButton("t1").disabled, runButton("t2").disabled]).toEqual([true, true]);
    await act(async () => runs.t2("已启动"));
    // A second click on t1 now would start the same todo twice.
    expect([runButton("t1").disabled, runButton("t2").disabled]).toEqual([true, false]);
    await act(async () => runs.t1("已启动"));
    expect(runButton("t1").disabled).toBe(false);
  });
});
