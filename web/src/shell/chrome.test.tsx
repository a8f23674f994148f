import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DialogProvider } from "../components/DialogProvider";
import { installFakeNative, removeFakeNative } from "../test/fakeNative";
import { assistantDockView, Sidebar } from "./Sidebar";
import { Topbar } from "./Topbar";

let answer: () => Promise<unknown>;
beforeEach(() => {
  answer = async () => ({ removed: 0, freed: 0 });
  installFakeNative({ answers: { cleanup_dev_artifacts: () => answer(), companion_devices: () => [] } });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

describe("top bar", () => {
  it("caps the unread badge at 99+", () => {
    render(
      <DialogProvider>
        <Topbar title="总览" subtitle="" refreshing={false} onRefresh={() => {}} onOpenWorkspace={() => {}} workspaceUnread={120} sidebarHidden={false} onToggleSidebar={() => {}} onNotify={() => {}} />
      </DialogProvider>,
    );
    expect(screen.getByText("99+")).toBeTruthy();
    expect(screen.getByLabelText("Agent 工作台，120 个未读会话")).toBeTruthy();
    expect(screen.queryByText("速记")).toBeNull();
  });
});

describe("sidebar group", () => {
  it("folds on its button and unfolds again when one of its pages is shown", async () => {
    const ui = (page: "overview" | "personas") => <Sidebar page={page} snapshot={null} onNavigate={() => {}} />;
    const view = render(ui("overview"));
    const parent = () => document.querySelector(".nav-parent") as HTMLElement;
    expect(parent().getAttribute("aria-expanded")).toBe("true");
    await act(async () => fireEvent.click(parent()));
    expect(parent().getAttribute("aria-expanded")).toBe("false");
    view.rerender(ui("overview"));
    expect(parent().getAttribute("aria-expanded")).toBe("false");
    view.rerender(ui("personas"));
    expect(parent().getAttribute("aria-expanded")).toBe("true");
  });
});

describe("sidebar cleanup", () => {
  it("shows 清理中 for at least 1.1 s, then the result bubble", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    answer = async () => ({ removed: 3, freed: 1536 });
    render(<Sidebar page="overview" snapshot={null} onNavigate={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText("清理")));
    expect(screen.getByText("清理中")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByText("清理中")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(150));
    expect(screen.getByText("释放 1.5 KB")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(3700));
    expect(screen.queryByText("释放 1.5 KB")).toBeNull();
  });

  it("reports a failed cleanup", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    answer = async () => {
      throw "失败";
    };
    render(<Sidebar page="overview" snapshot={null} onNavigate={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText("清理")));
    await act(async () => vi.advanceTimersByTime(1200));
    expect(screen.getByText("清理失败")).toBeTruthy();
  });
});

describe("assistant dock", () => {
  const ready = { enabled: true, ready: true };
  it.each([
    ["a reply on its way", ready, [{ role: "user", content: "问题" }], true, "思考中…", "问题"],
    ["the newest answer, not the question after it", ready, [{ role: "assistant", content: "答\n\n复" }, { role: "user", content: "再问" }], false, "运行中", "答 复"],
    ["no conversation yet", { enabled: true, ready: false }, [], false, "待填 Key", "切换页面也不会中断对话；在这里继续。"],
    ["switched off", { enabled: false, ready: false }, [], false, "未启用", "切换页面也不会中断对话；在这里继续。"],
  ] as const)("%s", (_name, state, messages, sending, word, text) => {
    expect(assistantDockView(state, messages, sending)).toEqual({ word, text });
  });
});
