import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CommitInfo, LedgerEntry, Project, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { ProgressPage } from "./ProgressPage";
import { partly } from "../../test/partly";

const commits: CommitInfo[] = [
  { hash: "b".repeat(40), short: "bbbbbbb", subject: "second subject", author: "ann", date: "2026-12-02 10:00:00 +0000" },
  { hash: "a".repeat(40), short: "aaaaaaa", subject: "first subject", author: "ann", date: "2026-12-01 10:00:00 +0000" },
];
const entries: LedgerEntry[] = [
  { id: "1", kind: "agent_record", timestamp: "2026-12-01T11:00:00Z", project: "demo", agent: "claude", summary: "账本说第一版", versionTag: "a".repeat(40), changeScale: { lines: 12, files: 2 } },
  { id: "2", kind: "agent_record", timestamp: "2026-12-02T11:00:00Z", project: "demo", agent: "codex", summary: "账本说第二版", versionTag: "bbbbbbb" },
];
const project: Project = { id: "p1", name: "demo", path: "/home/u/demo", isGit: true };

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({ answers: { get_commits: () => commits } });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const mount = (projects: Project[] = [project]) =>
  renderPage(partly<Snapshot>({ projects, entries, agents: [], todos: [], usage: [], timing: [], stats: {} }), (s) => <ProgressPage snapshot={s} selectedProjectId="p1" />);

describe("ProgressPage", () => {
  it("version nodes show the summary of the entry tagged with the short or full hash", async () => {
    mount();
    const nodes = await screen.findAllByText(/账本说/, { selector: ".version-node .progress-title" });
    expect(nodes.map((n) => n.textContent)).toEqual(["账本说第二版", "账本说第一版"]);
    expect(native.named("get_commits")[0].args).toEqual({ projectId: "p1", limit: 200 });
    expect(screen.getByText("ann · 2026-12-01 10:00:00 +0000 · +12 行 / 2 文件")).toBeTruthy();
  });

  it("a row opens its details on Enter and names the missing ledger match", async () => {
    native.answers.get_commits = () => [{ ...commits[0], hash: "c".repeat(40), short: "ccccccc" }];
    mount();
    const head = (await screen.findByText("ccccccc")).closest(".version-head") as HTMLElement;
    await act(async () => fireEvent.keyDown(head, { key: "Enter" }));
    expect(screen.getByText("没有匹配的账本记录")).toBeTruthy();
    expect(head.dataset.tip).toBe("收起详情");
  });

  it("without Git no commits are asked for", () => {
    mount([{ ...project, isGit: false }]);
    expect(screen.getByText("该项目不是 Git 仓库，没有版本节点。初始化 Git 并提交后会自动出现。")).toBeTruthy();
    expect(native.named("get_commits")).toHaveLength(0);
  });
});
