import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ProjectCandidate, Snapshot } from "../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { DiscoverProjectsDialog } from "./DiscoverProjectsDialog";
import { partly } from "../test/partly";

const candidate = (name: string, extra: Partial<ProjectCandidate> = {}): ProjectCandidate => ({
  path: `/w/${name}`,
  name,
  source: "Codex CLI 会话",
  markers: [],
  isGit: false,
  registered: false,
  ...extra,
});

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      discover_projects: () => [candidate("one", { isGit: true }), candidate("two"), candidate("three"), candidate("old", { registered: true })],
      add_project: (args) => (args.path === "/w/two" ? Promise.reject(new Error("目录不存在")) : { id: String(args.path) }),
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

async function openDialog() {
  const toasts: string[] = [];
  let closed = false;
  render(
    <DiscoverProjectsDialog
      snapshot={partly<Snapshot>({ projects: [] })}
      notify={(kind, text) => toasts.push(`${kind}:${text}`)}
      onDone={async () => {}}
      onClose={() => (closed = true)}
    />,
  );
  await act(async () => {});
  return { toasts, closed: () => closed };
}

const row = (name: string) => screen.getByText(name).closest(".discover-row") as HTMLElement;

describe("discover projects dialog", () => {
  it("registers hidden selections too, and a registered folder cannot be chosen", async () => {
    const { toasts, closed } = await openDialog();
    fireEvent.click(row("three"));
    fireEvent.click(row("old"));
    expect((row("old").querySelector("input") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("只看 Git 仓库"));
    expect(screen.queryByText("three")).toBeNull();
    fireEvent.click(row("one"));
    await act(async () => fireEvent.click(screen.getByText("登记选中 2 个")));
    expect(native.named("add_project").map((c) => c.args.path)).toEqual(["/w/three", "/w/one"]);
    expect(toasts).toEqual(["ok:已登记 2 个项目"]);
    expect(closed()).toBe(true);
  });

  it("stops at the first failure and keeps the dialog open", async () => {
    const { toasts, closed } = await openDialog();
    for (const name of ["one", "two", "three"]) fireEvent.click(row(name));
    await act(async () => fireEvent.click(screen.getByText("登记选中 3 个")));
    expect(native.named("add_project").map((c) => c.args.path)).toEqual(["/w/one", "/w/two"]);
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toContain("目录不存在");
    expect(closed()).toBe(false);
  });
});
