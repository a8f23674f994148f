import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchHit, Snapshot } from "../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { GlobalSearch, type GlobalSearchProps } from "./GlobalSearch";
import { partly } from "../test/partly";

const hit = (kind: string, extra: Partial<SearchHit> = {}): SearchHit => ({
  kind,
  title: `${kind} title`,
  subtitle: "sub",
  project: "",
  sessionId: "",
  agentId: "",
  source: "",
  projectId: "",
  todoId: "",
  entryId: "",
  ...extra,
});

let native: FakeNative;
let answer: () => unknown = () => [];
beforeEach(() => {
  vi.useFakeTimers();
  native = installFakeNative({ answers: { global_search: () => answer() } });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const snapshot = partly<Snapshot>({ projects: [{ id: "p9", name: "app", path: "/w/app" }], todos: [], entries: [] });

function open(handlers: Partial<GlobalSearchProps> = {}) {
  render(
    <GlobalSearch
      snapshot={snapshot}
      onClose={handlers.onClose ?? (() => {})}
      onOpenProject={handlers.onOpenProject ?? (() => {})}
      onOpenTodo={handlers.onOpenTodo ?? (() => {})}
      onOpenEntry={handlers.onOpenEntry ?? (() => {})}
      onOpenSession={handlers.onOpenSession ?? (() => {})}
    />,
  );
  return document.querySelector(".global-search input") as HTMLInputElement;
}

describe("global search dialog", () => {
  it("sends one search 220 ms after the last keystroke and never for one character", async () => {
    const input = open();
    fireEvent.change(input, { target: { value: "  a " } });
    await act(async () => vi.advanceTimersByTime(500));
    expect(native.named("global_search")).toHaveLength(0);
    fireEvent.change(input, { target: { value: "ab" } });
    await act(async () => vi.advanceTimersByTime(100));
    fireEvent.change(input, { target: { value: "abc" } });
    await act(async () => vi.advanceTimersByTime(219));
    expect(native.named("global_search")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(native.named("global_search").map((c) => c.args)).toEqual([{ query: "abc", limit: 40 }]);
  });

  it("groups hits in display order and routes a project hit by name when it has no id", async () => {
    answer = () => [hit("entry"), hit("todo"), hit("project", { project: "app" }), hit("session"), hit("other")];
    const chosen: string[] = [];
    const input = open({ onOpenProject: (id) => chosen.push(`project:${id}`), onOpenEntry: (h) => chosen.push(`entry:${h.kind}`) });
    fireEvent.change(input, { target: { value: "title" } });
    await act(async () => vi.advanceTimersByTime(220));
    expect([...document.querySelectorAll(".global-search-group h4")].map((h) => h.textContent)).toEqual(["项目", "Agent 对话", "待办", "账本"]);
    fireEvent.click(screen.getByText("project title"));
    fireEvent.click(screen.getByText("other title"));
    expect(chosen).toEqual(["project:p9", "entry:other"]);
  });

  it("shows the native error text in place of the results", async () => {
    answer = () => Promise.reject(new Error("读取失败"));
    const input = open();
    fireEvent.change(input, { target: { value: "xy" } });
    await act(async () => vi.advanceTimersByTime(220));
    expect(document.querySelector(".global-search-error")?.textContent).toContain("读取失败");
  });
});
