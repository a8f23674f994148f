import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { ProjectFilterBar } from "./ProjectFilterBar";

let native: FakeNative;
let release: ((hits: unknown) => void)[];
beforeEach(() => {
  release = [];
  native = installFakeNative({ answers: { search_project_files: () => new Promise((r) => release.push(r)) } });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const bar = (query: string) => (
  <ProjectFilterBar query={query} onQuery={() => {}} sortMode="default" onSortMode={() => {}} showAgentFilter={false} onOpenPath={() => {}} />
);
let view: ReturnType<typeof render>;
const mount = () => (view = render(bar("")));
const type = (q: string) => act(async () => view.rerender(bar(q)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const answer = (i: number, names: string[]) =>
  act(async () => release[i](names.map((n) => ({ path: `/w/${n}`, relative: n, projectName: "app" }))));

describe("project file search", () => {
  it("waits 320 ms after the last keystroke and searches two or more characters only", async () => {
    mount();
    await type("a");
    await wait(1000);
    expect(native.named("search_project_files")).toHaveLength(0);
    await type("ab");
    await wait(200);
    await type("abc");
    await wait(319);
    expect(native.named("search_project_files")).toHaveLength(0);
    await wait(1);
    expect(native.named("search_project_files").map((c) => c.args)).toEqual([{ query: "abc", limit: 60 }]);
    expect(screen.getByText("正在搜索项目文件…")).toBeTruthy();
    await answer(0, ["readme.md"]);
    expect(screen.getByText("文件匹配 1")).toBeTruthy();
  });

  it("forgets the hits once the text is too short, so they do not return with the next query", async () => {
    mount();
    await type("ab");
    await wait(320);
    await answer(0, ["old.md"]);
    expect(screen.getByText("old.md")).toBeTruthy();
    await type("a");
    expect(screen.queryByText("old.md")).toBeNull();
    await type("cd");
    expect(screen.queryByText("old.md")).toBeNull();
    await wait(320);
    await answer(1, ["new.md"]);
    expect(screen.getByText("new.md")).toBeTruthy();
  });

  it("drops an answer that arrives after the query changed", async () => {
    mount();
    await type("ab");
    await wait(320);
    await type("abc");
    await answer(0, ["stale.md"]);
    expect(screen.queryByText("stale.md")).toBeNull();
  });
});
