import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { QuickPanels } from "./QuickPanels";
import { partly } from "../../test/partly";

let native: FakeNative;
const briefs: Record<string, ((text: string) => void)[]> = {};
beforeEach(() => {
  for (const k of Object.keys(briefs)) delete briefs[k];
  native = installFakeNative({
    answers: {
      get_project_brief: (args) => new Promise((r) => (briefs[String(args.projectId)] ??= []).push(r)),
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const snapshot = partly<Snapshot>({
  projects: [
    { id: "p1", name: "app", path: "/w/app" },
    { id: "p2", name: "site", path: "/w/site" },
  ],
  entries: [],
  todos: [],
  stats: {},
});

describe("brief panel", () => {
  it("reads each chosen project's brief, and a late answer for the previous one is dropped", async () => {
    renderPage(snapshot, (s) => <QuickPanels snapshot={s} onQuickTodo={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText("指令")));
    const area = () => document.querySelector(".quick-panel textarea") as HTMLTextAreaElement;
    expect(area().value).toBe("读取中…");
    expect(area().disabled).toBe(true);
    await act(async () => briefs.p1[0]("先写测试"));
    expect(area().value).toBe("先写测试");

    await act(async () => fireEvent.change(screen.getByRole("combobox"), { target: { value: "p2" } }));
    expect(area().value).toBe("读取中…");
    await act(async () => fireEvent.change(screen.getByRole("combobox"), { target: { value: "p1" } }));
    await act(async () => briefs.p2[0]("站点的指令"));
    expect(area().value).toBe("读取中…");
    await act(async () => briefs.p1[1]("先写测试，再改代码"));
    expect(area().value).toBe("先写测试，再改代码");
    expect(native.named("get_project_brief").map((c) => c.args.projectId)).toEqual(["p1", "p2", "p1"]);
  });
});

describe("todos panel", () => {
  it("keeps a todo being marked done disabled while another todo's mark ends first", async () => {
    const marks: Record<string, () => void> = {};
    native.answers.update_todo = (args) => new Promise<void>((resolve) => (marks[String(args.id)] = resolve));
    const todos = [
      { id: "t1", content: "慢的", project: "app", status: "open" },
      { id: "t2", content: "快的", project: "app", status: "doing" },
    ];
    renderPage(partly<Snapshot>({ ...snapshot, todos }), (s) => <QuickPanels snapshot={s} onQuickTodo={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText("待办")));
    const mark = (text: string) => screen.getByText(text).closest("li")!.querySelector("button") as HTMLButtonElement;
    await act(async () => fireEvent.click(mark("慢的")));
    await act(async () => fireEvent.click(mark("快的")));
    await act(async () => marks.t2());
    expect([mark("慢的").disabled, mark("快的").disabled]).toEqual([true, false]);
  });
});
