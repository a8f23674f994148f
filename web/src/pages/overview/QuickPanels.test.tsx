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
