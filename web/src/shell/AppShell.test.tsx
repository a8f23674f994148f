import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DRAG_DROP_EVENT } from "../api/bridge";
import type { Snapshot } from "../api/types";
import { DropZoneRegistry } from "../attachments/dropZones";
import { DialogProvider } from "../components/DialogProvider";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { byTip } from "../test/shell";
import { AppShell } from "./AppShell";
import { requestFirstSnapshot } from "./useShellSnapshot";
import { partly } from "../test/partly";

const entry = { id: "e1", kind: "agent_record", timestamp: "2026-01-01T10:00:00+08:00", project: "app", agent: "Codex", summary: "完成登录页" };
const snapshot = (): Snapshot =>
  partly<Snapshot>({
    projects: [{ id: "p1", name: "app", path: "/home/u/app", isGit: true, guardInstalled: false, guardState: "missing", entryCount: 1, injected: [] }],
    agents: [],
    entries: [entry],
    proposals: [],
    todos: [],
    stats: { totalProjects: 1, totalEntries: 1, entriesLast7d: 1, pendingProposals: 0, todayMinutes: 0 },
    config: {},
    ledgerPath: "/home/u/.ostrand/ledger.jsonl",
    usage: [],
    timing: [],
  });

let native: FakeNative;
let answers: FakeNative["answers"];

// The shell reads the projects page on its first visit; compiled here once, so what the
// visit waits for is the page and not the test runner's compiler.
beforeAll(async () => {
  await import("../pages/projects/ProjectsPage");
});
beforeEach(() => {
  localStorage.clear();
  native = installFakeNative({ answers: { get_snapshot: () => snapshot() } });
  answers = native.answers;
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const fire = (event: string, payload: unknown = null) => native.fire(event, payload);
const snapshotLoads = () => native.named("get_snapshot").length;
const drawnReports = () => native.named("plugin:window|drawn").length;
const frameDrawn = () => act(async () => void (await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))));
const mount = async () => {
  render(
    <DialogProvider>
      <AppShell />
    </DialogProvider>,
  );
  await screen.findByText("项目账本", { selector: ".stat-label" });
};

describe("AppShell", () => {
  it("reloads once, 250 ms after the last of a burst of ledger events", async () => {
    await mount();
    expect(snapshotLoads()).toBe(1);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
    for (let i = 0; i < 5; i++) {
      await act(async () => fire("ledger-changed"));
      await advance(100);
    }
    await advance(149);
    expect(snapshotLoads()).toBe(1);
    await advance(1);
    expect(snapshotLoads()).toBe(2);
    await advance(5000);
    expect(snapshotLoads()).toBe(2);
  });

  // The window is told of the error's frame as of an overview's; this host does not know
  // the report, and the page takes its refusal quietly.
  it("shows the loading error and retries", async () => {
    answers.get_snapshot = () => {
      throw "读取快照失败：磁盘错误";
    };
    render(
      <DialogProvider>
        <AppShell />
      </DialogProvider>,
    );
    expect(await screen.findByText("读取快照失败：磁盘错误")).toBeTruthy();
    await frameDrawn();
    expect(drawnReports()).toBe(1);
    answers.get_snapshot = () => snapshot();
    await act(async () => fireEvent.click(screen.getByText("重试")));
    await screen.findByText("项目账本", { selector: ".stat-label" });
    await frameDrawn();
    expect(drawnReports()).toBe(1);
  });

  it("tells the window once it has drawn the overview, so the widget's page loads then; not again on a reload", async () => {
    let answer: (s: Snapshot) => void = () => {};
    answers.get_snapshot = () => new Promise<Snapshot>((r) => (answer = r));
    answers["plugin:window|drawn"] = () => null;
    await act(async () =>
      void render(
        <DialogProvider>
          <AppShell />
        </DialogProvider>,
      ),
    );
    await frameDrawn();
    expect(drawnReports()).toBe(0);
    await act(async () => answer(snapshot()));
    await screen.findByText("项目账本", { selector: ".stat-label" });
    expect(drawnReports()).toBe(0);
    await frameDrawn();
    expect(drawnReports()).toBe(1);
    answers.get_snapshot = () => snapshot();
    await act(async () => fire("todo-done", { project: "app", content: "x" }));
    await waitFor(() => expect(snapshotLoads()).toBe(2));
    await frameDrawn();
    expect(drawnReports()).toBe(1);
  });

  describe("the first snapshot, asked for before the shell's first render", () => {
    const whenAnswered: [string, boolean][] = [
      ["still on its way at the first render", false],
      ["answered before the first render", true],
    ];
    // Awaited only when the answer is to be here first: any await lets it settle.
    const answerArrives = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    it.each(whenAnswered)("is the one the shell shows when %s; later reloads ask afresh", async (_, answered) => {
      requestFirstSnapshot();
      if (answered) await answerArrives();
      render(
        <DialogProvider>
          <AppShell />
        </DialogProvider>,
      );
      // Answered in time, the window opens on the overview: no loading frame comes first.
      expect(screen.queryByText("正在读取本地账本…") === null).toBe(answered);
      await screen.findByText("项目账本", { selector: ".stat-label" });
      expect(snapshotLoads()).toBe(1);
      await act(async () => fireEvent.click(byTip("刷新快照")));
      await waitFor(() => expect(snapshotLoads()).toBe(2));
    });

    it.each(whenAnswered)("is loaded again when the ledger changed before the shell listened (%s)", async (_, answered) => {
      requestFirstSnapshot();
      if (answered) await answerArrives();
      fire("ledger-changed");
      await mount();
      await waitFor(() => expect(snapshotLoads()).toBe(2));
    });

    it("that fails shows the loading error, and the retry asks again", async () => {
      answers.get_snapshot = () => {
        throw "读取快照失败：磁盘错误";
      };
      requestFirstSnapshot();
      answers.get_snapshot = () => snapshot();
      render(
        <DialogProvider>
          <AppShell />
        </DialogProvider>,
      );
      expect(await screen.findByText("读取快照失败：磁盘错误")).toBeTruthy();
      expect(snapshotLoads()).toBe(1);
      await act(async () => fireEvent.click(screen.getByText("重试")));
      await screen.findByText("项目账本", { selector: ".stat-label" });
      expect(snapshotLoads()).toBe(2);
    });
  });

  it("deletes a ledger entry with undo", async () => {
    answers.delete_entry = () => entry;
    answers.restore_entry = () => null;
    await mount();
    const timeline = document.querySelector(".timeline") as HTMLElement;
    await act(async () => fireEvent.click(byTip("删除这条记录", timeline)));
    await act(async () => fireEvent.click(screen.getByText("删除", { selector: "button" })));
    await screen.findByText("记录已删除");
    await act(async () => fireEvent.click(screen.getByText("撤销")));
    await screen.findByText("已恢复");
    expect(native.named("delete_entry")[0]?.args).toEqual({ entryId: "e1" });
    expect(native.named("restore_entry")[0]?.args).toEqual({ entry });
  });

  it("shows the native error text of a command that is not built", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByText("项目", { selector: ".nav-label" })));
    await screen.findByText("自动发现项目");
    await act(async () => fireEvent.click(byTip("安全扫描")));
    expect(await screen.findAllByText("该功能尚未就绪：run_secret_scan")).not.toHaveLength(0);
  });

  it("toasts a finished todo and reloads", async () => {
    await mount();
    await act(async () => fire("todo-done", { project: "app", content: "写测试" }));
    await screen.findByText("待办完成：app · 写测试");
    await waitFor(() => expect(snapshotLoads()).toBe(2));
  });

  it("takes Ctrl+K from the browser and opens capture only with a project", async () => {
    answers.get_snapshot = () => ({ ...snapshot(), projects: [] });
    await mount();
    const ev = new KeyboardEvent("keydown", { key: "K", ctrlKey: true, cancelable: true });
    await act(async () => void window.dispatchEvent(ev));
    expect(ev.defaultPrevented).toBe(true);
    expect(screen.queryByText("该功能尚未就绪：速记")).toBeNull();
    expect(screen.getByText("从第一条账本记录开始")).toBeTruthy();
  });

  it("draws a partial snapshot with empty lists", async () => {
    answers.get_snapshot = () => ({ stats: { totalProjects: 0 } });
    await mount();
    expect(screen.getByText("从第一条账本记录开始")).toBeTruthy();
    expect(screen.getByText("暂无活动记录")).toBeTruthy();
  });
});

describe("files dropped on the window", () => {
  const drop = (payload: unknown) => act(async () => fire(DRAG_DROP_EVENT, payload));
  let unregister: (() => void) | null = null;
  afterEach(() => {
    unregister?.();
    unregister = null;
    document.getElementById("zone")?.remove();
    Object.defineProperty(document, "elementFromPoint", { configurable: true, value: undefined });
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 1 });
  });
  // An attachment zone under the point the drop lands on, in page pixels.
  const zoneAt = (rawPaths: boolean) => {
    const sink = vi.fn();
    const el = document.createElement("div");
    el.id = "zone";
    el.setAttribute("data-attach-zone", "capture");
    document.body.appendChild(el);
    const points: [number, number][] = [];
    Object.defineProperty(document, "elementFromPoint", {
      configurable: true,
      value: (x: number, y: number) => (points.push([x, y]), el),
    });
    unregister = DropZoneRegistry.register("capture", sink, rawPaths);
    return { sink, points };
  };

  it("with no zone under them go to drop_paths, each answer a toast, then a reload", async () => {
    answers.drop_paths = () => ["已登记项目 a", "已忽略 b"];
    await mount();
    await drop({ type: "over", paths: ["/w/a"] });
    await drop({ type: "drop", paths: [] });
    expect(native.named("drop_paths")).toHaveLength(0);
    await drop({ type: "drop", paths: ["/w/a", "/w/b"], position: { x: 5, y: 5 } });
    expect(native.named("drop_paths")[0].args).toEqual({ paths: ["/w/a", "/w/b"] });
    await screen.findByText("已登记项目 a");
    await screen.findByText("已忽略 b");
    await waitFor(() => expect(snapshotLoads()).toBe(2));
  });

  it("on a zone are imported and handed to it, the position taken in page pixels", async () => {
    answers.import_attachments = (args) => (args.paths as string[]).map((p) => ({ name: p.slice(3), path: `/att${p}`, kind: "file" }));
    await mount();
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 2 });
    const { sink, points } = zoneAt(false);
    await drop({ type: "drop", paths: ["/w/a.txt"], position: { x: 300, y: 120 } });
    expect(points).toEqual([[150, 60]]);
    await screen.findByText("已添加 1 个附件");
    expect(sink).toHaveBeenCalledWith([{ name: "a.txt", path: "/att/w/a.txt", kind: "file" }], ["/w/a.txt"]);
    expect(native.named("drop_paths")).toHaveLength(0);
  });

  it("on a zone that takes paths are handed over without an import", async () => {
    await mount();
    const { sink } = zoneAt(true);
    await drop({ type: "drop", paths: ["/w/a", "/w/b"], position: { x: 1, y: 1 } });
    await screen.findByText("已加入 2 个附件");
    expect(sink).toHaveBeenCalledWith([], ["/w/a", "/w/b"]);
    expect(native.named("import_attachments")).toHaveLength(0);
  });

  it("on a zone whose import fails go to drop_paths instead", async () => {
    answers.import_attachments = () => {
      throw "导入失败";
    };
    answers.drop_paths = () => ["已处理"];
    await mount();
    const { sink } = zoneAt(false);
    await drop({ type: "drop", paths: ["/w/a"], position: { x: 1, y: 1 } });
    await screen.findByText("已处理");
    expect(sink).not.toHaveBeenCalled();
    expect(native.named("drop_paths")[0].args).toEqual({ paths: ["/w/a"] });
  });
});
