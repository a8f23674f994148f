import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentSession, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { AgentsPage } from "./AgentsPage";
import { partly } from "../../test/partly";

const session = (id: string, agentId: string, cwd: string, title = id): AgentSession => ({
  id,
  agentId,
  agent: agentId,
  title,
  project: "",
  cwd,
  updatedAt: "2026-12-20T10:00:00+08:00",
  messageCount: 3,
  source: "",
  tokens: 0,
});
const snap = partly<Snapshot>({
  projects: [{ id: "p1", name: "app", path: "/w/app" }],
  agents: [{ id: "codex", name: "Codex", installed: true, region: "global" }],
  chatRuns: [],
});

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      scan_agent_sessions: () => [session("a", "codex", "/w/app/src", "<b>markup</b>"), session("b", "aider", "/")],
      add_project: ({ path }) => {
        if (path === "/") throw "这是系统目录或用户根目录，不能作为单个项目登记。请选择具体的代码/文档项目目录。";
        return { id: "p2", name: "picked", path };
      },
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

describe("AgentsPage", () => {
  it("chat entries only with the shell's chat entry, and only for chat agents", async () => {
    renderPage(snap, (s) => <AgentsPage snapshot={s} />);
    await act(async () => {});
    expect(screen.queryByText("对话")).toBeNull();
    expect(screen.queryByText("新对话")).toBeNull();
    cleanup();
    const open = vi.fn();
    renderPage(snap, (s) => <AgentsPage snapshot={s} onOpenChat={open} />);
    await act(async () => {});
    expect(screen.getAllByText("对话")).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByText("对话")));
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: "a", agentId: "codex" }));
  });

  it("a refused system folder asks once for a sub-folder, then registers it", async () => {
    const { actions } = renderPage(snap, (s) => <AgentsPage snapshot={s} />);
    await act(async () => {});
    // Outside text stays text.
    expect(screen.getByText("<b>markup</b>")).toBeTruthy();
    native.answers["plugin:dialog|open"] = () => "/w/picked";
    await act(async () => fireEvent.click(screen.getByText("登记")));
    expect(native.named("add_project").map((c) => c.args.path)).toEqual(["/", "/w/picked"]);
    expect(actions.notify).toHaveBeenCalledWith("info", "这个目录不能作为单个项目，请选择具体的项目子目录");
    expect(actions.notify).toHaveBeenCalledWith("ok", "已登记项目「picked」");
  });
});
