import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AssistantTask } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { useAssistantTasks } from "./useAssistantTasks";

const task = (id: string, stage: string): AssistantTask => ({ id, todoId: "t1", project: "demo", content: "", agent: "codex", stage, message: "", startedAt: "", updatedAt: "" });

let native: FakeNative;
let answer: AssistantTask[];
beforeEach(() => {
  answer = [task("k1", "planning")];
  native = installFakeNative({ answers: { list_assistant_tasks: () => answer } });
});
afterEach(() => removeFakeNative());

describe("useAssistantTasks", () => {
  it("reads the tasks again when the native side reports a change, and stops listening on unmount", async () => {
    const { result, unmount } = renderHook(() => useAssistantTasks());
    await act(async () => {});
    expect(result.current.tasks.map((t) => t.stage)).toEqual(["planning"]);

    answer = [task("k1", "running"), task("k2", "launching")];
    await act(async () => native.fire("assistant-task-changed"));
    expect(result.current.tasks.map((t) => t.id)).toEqual(["k1", "k2"]);

    unmount();
    await act(async () => {});
    expect(native.listening("assistant-task-changed")).toBe(false);
  });

  it("stops listening even when it unmounts before the subscription is in place", async () => {
    const { unmount } = renderHook(() => useAssistantTasks());
    unmount();
    await act(async () => {});
    expect(native.listening("assistant-task-changed")).toBe(false);
  });

  it("keeps the last list when a read fails", async () => {
    const { result } = renderHook(() => useAssistantTasks());
    await act(async () => {});
    native.answers.list_assistant_tasks = () => {
      throw "助理任务读取失败";
    };
    await act(async () => native.fire("assistant-task-changed"));
    expect(result.current.tasks.map((t) => t.id)).toEqual(["k1"]);
  });
});
