import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { byTip, renderPage } from "../../test/shell";
import { ProjectsPage } from "./ProjectsPage";
import { partly } from "../../test/partly";

let native: FakeNative;
const commands = () => native.calls.map((c) => c.command);
beforeEach(() => {
  localStorage.clear();
  native = installFakeNative({
    answers: {
      run_secret_scan: () => {
        throw "不是 Git 仓库";
      },
    },
    otherwise: () => null,
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const project = (id: string, extra: Partial<Project> = {}): Project => ({
  id,
  name: id,
  path: `/home/u/${id}`,
  isGit: true,
  guardState: "missing",
  remote: "git@example.org:x.git",
  injected: [],
  ...extra,
});

function mount(projects: Project[]) {
  const snapshot = partly<Snapshot>({ projects, agents: [], entries: [], todos: [], usage: [], timing: [], stats: {} });
  const { actions } = renderPage(snapshot, (s) => <ProjectsPage snapshot={s} focusProjectId="" />);
  return { notify: actions.notify, card: (id: string) => document.querySelector(`.project-panel[data-project-id="${id}"]`) as HTMLElement | null };
}

describe("ProjectsPage", () => {
  it("a blocked container disables inject, guard, scan and push and offers its three buttons", () => {
    const { card } = mount([project("box", { containerBlocked: true, containerWarning: "该目录包含 4 个独立项目，记账与注入已暂停" })]);
    const c = within(card("box")!);
    for (const title of ["注入记账契约", "安装或修复守卫", "安全扫描"]) expect((byTip(title, card("box")!) as HTMLButtonElement).disabled).toBe(true);
    expect((c.getByText("推送").closest("button") as HTMLButtonElement).disabled).toBe(true);
    for (const label of ["仍然保留并启用记账", "移除登记", "移除已注入契约"]) expect(c.getByText(label)).toBeTruthy();
  });

  it("a failed scan shows its block on that card only", async () => {
    const { card, notify } = mount([project("a"), project("b")]);
    await act(async () => fireEvent.click(byTip("安全扫描", card("a")!)));
    expect(within(card("a")!).getByText("安全扫描失败")).toBeTruthy();
    expect(within(card("b")!).queryByText("安全扫描失败")).toBeNull();
    expect(notify).toHaveBeenCalledWith("error", "不是 Git 仓库");
  });

  it("deleting files can be withdrawn within 4 s without any command", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const { card } = mount([project("a")]);
    await act(async () => fireEvent.click(within(card("a")!).getByText("删除项目文件")));
    await act(async () => fireEvent.click(screen.getByText("删除文件")));
    expect(card("a")).toBeNull();
    expect(screen.getByText(/将在 4 秒后移入项目垃圾桶/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("撤回")));
    expect(card("a")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(6000));
    expect(commands()).not.toContain("trash_project");
  });

  it("leaving the page during the countdown sends the deletion instead of dropping it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const { card } = mount([project("a")]);
    await act(async () => fireEvent.click(within(card("a")!).getByText("删除项目文件")));
    await act(async () => fireEvent.click(screen.getByText("删除文件")));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(commands()).not.toContain("trash_project");
    await act(async () => cleanup());
    expect(native.calls.filter((c) => c.command === "trash_project")).toEqual([
      expect.objectContaining({ command: "trash_project", args: { id: "a", deleteFiles: true } }),
    ]);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(commands().filter((c) => c === "trash_project")).toHaveLength(1);
  });

  it("sends the deletion when the countdown ends", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const { card } = mount([project("a")]);
    await act(async () => fireEvent.click(within(card("a")!).getByText("删除项目文件")));
    await act(async () => fireEvent.click(screen.getByText("删除文件")));
    await act(async () => vi.advanceTimersByTime(2100));
    expect(screen.getByText(/将在 2 秒后移入项目垃圾桶/)).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(commands()).toContain("trash_project");
  });
});
