import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { SecuritySection } from "./SecuritySection";
import { partly } from "../../test/partly";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      acl_status: () => ({ protected: false, detail: "权限 0755" }),
      install_guard: ({ projectId }) => {
        if (projectId === "b") throw "不是 Git 仓库";
        return { action: "installed", project: projectId, hookPath: "", message: "ok" };
      },
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const git = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id, path: `/p/${id}`, isGit: true, guardState: "missing", ...extra });

describe("SecuritySection", () => {
  it("install-all asks once, installs in order and stops at the first failure", async () => {
    const projects = [git("a"), git("done", { guardInstalled: true, guardState: "installed" }), git("b"), git("c")];
    const { actions } = renderPage(partly<Snapshot>({ projects, agents: [] }), (s) => <SecuritySection snapshot={s} />);
    await act(async () => fireEvent.click(screen.getByText("为所有 Git 项目安装双钩子")));
    expect(screen.getByText(/将为 3 个 Git 项目安装/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("全部安装")));
    expect(native.named("install_guard").map((c) => c.args.projectId)).toEqual(["a", "b"]);
    expect(actions.notify).toHaveBeenCalledWith("error", "不是 Git 仓库");
    expect(actions.refresh).toHaveBeenCalled();
  });

  it("the Claude button stays disabled until Claude Code is detected", () => {
    renderPage(partly<Snapshot>({ projects: [], agents: [{ id: "codex", name: "Codex", installed: true }] }), (s) => <SecuritySection snapshot={s} />);
    expect((screen.getByText("安装 / 检查 Claude 守卫") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("还没有 Git 项目。")).toBeTruthy();
  });
});
