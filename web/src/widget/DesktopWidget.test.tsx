import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { LedgerEntry } from "../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { DesktopWidget } from "./DesktopWidget";
import { allByTip, byTip } from "../test/shell";

const minutesAgo = (m: number) => new Date(Date.now() - m * 60000).toISOString();
let entries: LedgerEntry[];
let native: FakeNative;
let answers: FakeNative["answers"];

beforeEach(() => {
  entries = [
    { id: "n1", kind: "quick_note", timestamp: minutesAgo(5), summary: "周五前发版" },
    { id: "n2", kind: "quick_note", timestamp: minutesAgo(90), summary: "看截图", attachments: [{ name: "a.png", path: "/att/a.png", kind: "image" }] },
    { id: "r1", kind: "agent_record", timestamp: minutesAgo(1), summary: "不是速记" },
  ];
  native = installFakeNative({
    answers: {
      get_snapshot: () => ({ entries }),
      set_widget_expanded: () => null,
      set_widget_height: () => null,
      set_note_status: () => null,
      delete_entry: () => null,
      append_note: () => ({ id: "new" }),
      update_note: () => null,
      show_main: () => null,
    },
  });
  answers = native.answers;
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const named = (command: string) => native.named(command);
const calls = () => native.calls;
const strip = () => document.querySelector(".island-strip") as HTMLElement;
const mount = async () => {
  render(<DesktopWidget />);
  await waitFor(() => expect(strip().className).toContain("has-notes"));
};
const unfold = async () => {
  await mount();
  await act(async () => fireEvent.click(strip()));
  await screen.findByText("速记", { selector: ".island-panel-title" });
};

describe("DesktopWidget strip", () => {
  it("starts folded, counts open notes and reloads at once on every ledger change", async () => {
    await mount();
    expect(named("set_widget_expanded")[0].args).toEqual({ expanded: false });
    expect(strip().dataset.tip).toBe("展开速记（2 条未完成）");
    entries = [...entries, { id: "u", kind: "note_update", timestamp: "", todoId: "n1", status: "done" }, { id: "u2", kind: "note_update", timestamp: "", todoId: "n2", status: "done" }];
    expect(native.listening("ledger-changed")).toBe(true);
    await act(async () => native.fire("ledger-changed"));
    await waitFor(() => expect(strip().className).toBe("island-strip"));
    expect(strip().dataset.tip).toBe("展开速记");
    expect(named("get_snapshot")).toHaveLength(2);
  });

  it("a 9 px drag does not unfold; an 11 px drag unfolds once and its click does nothing more", async () => {
    await mount();
    const s = strip();
    await act(async () => {
      fireEvent.pointerDown(s, { clientY: 2, pointerId: 1 });
      fireEvent.pointerMove(s, { clientY: 11, pointerId: 1 });
      fireEvent.pointerUp(s, { clientY: 11, pointerId: 1 });
    });
    expect(document.querySelector(".island-panel")).toBeNull();
    await act(async () => {
      fireEvent.pointerDown(s, { clientY: 2, pointerId: 1 });
      fireEvent.pointerMove(s, { clientY: 13, pointerId: 1 });
      fireEvent.pointerMove(s, { clientY: 40, pointerId: 1 });
    });
    expect(document.querySelector(".island-shell")!.className).toBe("island-shell expanded");
    // The release and click of the drag land on the panel that replaced the strip.
    const fold = byTip("收起");
    await act(async () => {
      fireEvent.pointerUp(fold, { clientY: 40, pointerId: 1 });
      fireEvent.click(fold);
    });
    expect(document.querySelector(".island-panel")).not.toBeNull();
    expect(named("set_widget_expanded").map((c) => c.args.expanded)).toEqual([false, true]);
    // The next click is the user's own.
    await act(async () => {
      fireEvent.pointerDown(fold);
      fireEvent.click(fold);
    });
    expect(document.querySelector(".island-panel")).toBeNull();
    expect(named("set_widget_expanded").map((c) => c.args.expanded)).toEqual([false, true, false]);
  });

  it("unfolds on a downward wheel turn", async () => {
    await mount();
    await act(async () => fireEvent.wheel(strip(), { deltaY: 2 }));
    expect(document.querySelector(".island-panel")).toBeNull();
    await act(async () => fireEvent.wheel(strip(), { deltaY: 3 }));
    expect(document.querySelector(".island-panel")).not.toBeNull();
  });
});

describe("DesktopWidget panel", () => {
  it("lists open notes with time and attachment count, and opens the main window", async () => {
    await unfold();
    const rows = document.querySelectorAll(".island-note");
    expect(Array.from(rows).map((r) => r.querySelector(".island-note-text")!.textContent)).toEqual(["周五前发版", "看截图"]);
    expect(rows[0].querySelector(".island-note-time")!.textContent).toBe("5 分钟前");
    expect(rows[1].querySelector(".island-note-time")!.textContent).toBe("1 小时前 · 1 个附件");
    await act(async () => fireEvent.click(byTip("打开工作台")));
    expect(named("show_main")).toHaveLength(1);
  });

  it("shows the empty text when no note is open", async () => {
    entries = [];
    render(<DesktopWidget />);
    await act(async () => fireEvent.click(strip()));
    expect(await screen.findByText("还没有速记")).toBeTruthy();
  });

  it("saves attachments alone under their names, and does nothing without text or files", async () => {
    answers["plugin:dialog|open"] = () => ["/home/u/a.png", "/home/u/b.pdf"];
    answers.import_attachments = () => [
      { name: "a.png", path: "/att/a.png", kind: "image" },
      { name: "b.pdf", path: "/att/b.pdf", kind: "file" },
    ];
    await unfold();
    const save = byTip("保存") as HTMLButtonElement;
    const input = screen.getByPlaceholderText("记一条，可 Ctrl+V 粘贴图片/文件…");
    expect(save.disabled).toBe(true);
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(named("append_note")).toHaveLength(0);

    await act(async () => fireEvent.click(byTip("添加附件（也可以直接 Ctrl+V 粘贴图片、文件路径或拖入）")));
    expect(await screen.findByText("已添加 2 个附件")).toBeTruthy();
    expect(named("plugin:dialog|open")[0].args).toEqual({ options: { multiple: true, title: "选择图片、视频或任意文件" } });
    expect(screen.getByPlaceholderText("补充说明（可选）…")).toBeTruthy();
    await act(async () => fireEvent.click(save));
    expect(named("append_note")[0].args).toEqual({
      projectId: "",
      kind: "quick_note",
      content: "附件：a.png、b.pdf",
      attachments: [
        { name: "a.png", path: "/att/a.png", kind: "image" },
        { name: "b.pdf", path: "/att/b.pdf", kind: "file" },
      ],
    });
    await waitFor(() => expect(document.querySelectorAll(".island-attachments .attachment-chip")).toHaveLength(0));
    expect(named("get_snapshot")).toHaveLength(2);
  });

  it("saves the trimmed text on Enter and shows a failure in the flash line", async () => {
    await unfold();
    const input = screen.getByPlaceholderText("记一条，可 Ctrl+V 粘贴图片/文件…") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "  买牛奶  " } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(named("append_note")[0].args).toEqual({ projectId: "", kind: "quick_note", content: "买牛奶", attachments: [] });
    await waitFor(() => expect(input.value).toBe(""));

    answers.append_note = () => {
      throw "账本写入失败";
    };
    fireEvent.change(input, { target: { value: "再记一条" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter", isComposing: true }));
    expect(named("append_note")).toHaveLength(1);
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    const flash = await screen.findByText("账本写入失败");
    expect(flash.className).toBe("island-flash error");
    expect(input.value).toBe("再记一条");
  });

  it("ticking a note marks it done, deletes it and reloads, also after a failure", async () => {
    await unfold();
    const loads = named("get_snapshot").length;
    await act(async () => fireEvent.click(allByTip("标记完成")[0]));
    await waitFor(() => expect(named("get_snapshot")).toHaveLength(loads + 1));
    expect(named("set_note_status")[0].args).toEqual({ id: "n1", done: true });
    expect(named("delete_entry")[0].args).toEqual({ entryId: "n1" });
    expect(calls().findIndex((c) => c.command === "set_note_status")).toBeLessThan(calls().findIndex((c) => c.command === "delete_entry"));

    answers.set_note_status = () => {
      throw "失败";
    };
    await act(async () => fireEvent.click(allByTip("标记完成")[1]));
    await waitFor(() => expect(named("get_snapshot")).toHaveLength(loads + 2));
    expect(named("delete_entry")).toHaveLength(1);
  });

  it("the grip asks for heights while dragged and folds on a double click", async () => {
    await unfold();
    const grip = byTip("拖动调整高度 · 双击收起");
    await act(async () => {
      fireEvent.pointerDown(grip, { clientY: 350, pointerId: 1 });
      fireEvent.pointerMove(grip, { clientY: 400.4, pointerId: 1 });
      fireEvent.pointerMove(grip, { clientY: 420, pointerId: 1 });
      fireEvent.pointerUp(grip, { clientY: 420, pointerId: 1 });
      fireEvent.pointerMove(grip, { clientY: 500, pointerId: 1 });
    });
    expect(named("set_widget_height").map((c) => c.args)).toEqual([{ height: window.innerHeight + 50 }]);
    await act(async () => fireEvent.doubleClick(grip));
    expect(document.querySelector(".island-panel")).toBeNull();
    expect(named("set_widget_expanded").at(-1)!.args).toEqual({ expanded: false });
  });
});

describe("DesktopWidget note detail", () => {
  it("shows a note with its time and attachments, copies it, and saves an edit", async () => {
    let copied = "";
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
    await unfold();
    await act(async () => fireEvent.click(screen.getByText("看截图")));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("速记详情")).toBeTruthy();
    expect(within(dialog).getByText("1 小时前")).toBeTruthy();
    expect(within(dialog).getByText("a.png")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByText("复制")));
    expect(copied).toBe("看截图");
    expect(within(dialog).getByText("已复制")).toBeTruthy();

    await act(async () => fireEvent.click(within(dialog).getByText("编辑")));
    const area = dialog.querySelector("textarea")!;
    expect(area.rows).toBe(6);
    fireEvent.change(area, { target: { value: "   " } });
    expect((within(dialog).getByText("保存") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area, { target: { value: "  看新截图 " } });
    await act(async () => fireEvent.click(within(dialog).getByText("保存")));
    expect(named("update_note")[0].args).toEqual({ entryId: "n2", content: "看新截图" });
    expect(within(dialog).getByText("看新截图", { selector: ".island-detail" })).toBeTruthy();
    expect(within(dialog).getByText("编辑")).toBeTruthy();
  });

  it("keeps the editor open when saving fails", async () => {
    answers.update_note = () => {
      throw "写入失败";
    };
    await unfold();
    await act(async () => fireEvent.click(screen.getByText("周五前发版")));
    const dialog = screen.getByRole("dialog");
    await act(async () => fireEvent.click(within(dialog).getByText("编辑")));
    fireEvent.change(dialog.querySelector("textarea")!, { target: { value: "改过" } });
    await act(async () => fireEvent.click(within(dialog).getByText("保存")));
    expect(dialog.querySelector("textarea")!.value).toBe("改过");
    expect(within(dialog).getByText("取消编辑")).toBeTruthy();
    expect(screen.queryByText("写入失败")).toBeNull();
  });
});
