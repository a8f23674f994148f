import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { delay, useAction, useLoad, useLoadStatus, useRowAction } from "./useAsync";

// A promise the test settles by hand, to choose which answer arrives first.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("useLoad", () => {
  it("keeps only the answer for the current key, whatever order the answers arrive in", async () => {
    const pending = new Map<string, ReturnType<typeof deferred<string>>>();
    const applied: string[] = [];
    const { rerender } = renderHook(
      ({ key }) =>
        useLoad(
          () => {
            const d = deferred<string>();
            pending.set(key, d);
            return d.promise;
          },
          (v) => applied.push(v),
          [key],
        ),
      { initialProps: { key: "a" } },
    );
    rerender({ key: "b" });
    await act(async () => pending.get("b")!.resolve("answer b"));
    await act(async () => pending.get("a")!.resolve("answer a"));
    expect(applied).toEqual(["answer b"]);
  });

  it("drops an answer and a failure that arrive after unmount", async () => {
    const notify = vi.fn();
    const ok = deferred<number>();
    const bad = deferred<number>();
    const apply = vi.fn();
    const first = renderHook(() => useLoad(() => ok.promise, apply, [], notify));
    const second = renderHook(() => useLoad(() => bad.promise, apply, [], notify));
    first.unmount();
    second.unmount();
    await act(async () => {
      ok.resolve(1);
      bad.reject("项目不存在");
    });
    expect(apply).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
  });

  it("toasts a failed load with the native sentence, and applies the next key's answer", async () => {
    const notify = vi.fn();
    const apply = vi.fn();
    const { rerender } = renderHook(({ key }) => useLoad(() => (key === "bad" ? Promise.reject("项目不存在") : Promise.resolve(key)), apply, [key], notify), {
      initialProps: { key: "bad" },
    });
    await act(async () => {});
    expect(notify).toHaveBeenCalledWith("error", "项目不存在");
    rerender({ key: "good" });
    await act(async () => {});
    expect(apply).toHaveBeenCalledExactlyOnceWith("good");
  });
});

describe("useLoad with a delayed start", () => {
  it.each([
    ["unmounted", (h: { unmount: () => void; rerender: (p: { key: string }) => void }) => h.unmount()],
    ["given a new key", (h: { unmount: () => void; rerender: (p: { key: string }) => void }) => h.rerender({ key: "b" })],
  ])("never calls out for a load whose component was %s during the wait", async (_label, leave) => {
    vi.useFakeTimers();
    try {
      const call = vi.fn((key: string) => Promise.resolve(key));
      const apply = vi.fn();
      const notify = vi.fn();
      const h = renderHook(({ key }) => useLoad((signal) => delay(160, signal).then(() => call(key)), apply, [key], notify), { initialProps: { key: "a" } });
      await act(async () => vi.advanceTimersByTime(100));
      leave(h);
      await act(async () => vi.advanceTimersByTime(200));
      expect(call.mock.calls.map((c) => c[0])).not.toContain("a");
      expect(apply.mock.calls.map((c) => c[0])).not.toContain("a");
      expect(notify).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("useAction", () => {
  it.each([
    ["a fixed text", "已保存", 7, "已保存"],
    ["a text made from the answer", (n: number) => `共 ${n} 项`, 7, "共 7 项"],
    ["a function that stays quiet", () => null, 7, null],
    ["no success text", undefined, 7, null],
  ])("on success with %s: busy while running, then the answer and its toast", async (_label, success, answer, toast) => {
    const notify = vi.fn();
    const d = deferred<number>();
    const { result } = renderHook(() => useAction(() => d.promise, notify, success));
    let done!: Promise<number | undefined>;
    act(() => {
      done = result.current.run();
    });
    expect(result.current.busy).toBe(true);
    await act(async () => d.resolve(answer));
    await expect(done).resolves.toBe(answer);
    expect(result.current.busy).toBe(false);
    expect(notify.mock.calls).toEqual(toast ? [["ok", toast]] : []);
  });

  it("toasts a failure with the native sentence, resolves to undefined and is no longer busy", async () => {
    const notify = vi.fn();
    const { result } = renderHook(() => useAction((id: string) => Promise.reject(new Error(`${id} 不存在`)), notify, "不该出现"));
    let value: unknown = "unset";
    await act(async () => {
      value = await result.current.run("p1");
    });
    expect(value).toBeUndefined();
    expect(result.current.busy).toBe(false);
    expect(notify.mock.calls).toEqual([["error", "p1 不存在"]]);
  });

  it("stays busy until the last of overlapping runs ends", async () => {
    const runs = [deferred<void>(), deferred<void>()];
    let i = 0;
    const { result } = renderHook(() => useAction(() => runs[i++].promise, vi.fn()));
    act(() => {
      void result.current.run();
      void result.current.run();
    });
    await act(async () => runs[0].resolve());
    expect(result.current.busy).toBe(true);
    await act(async () => runs[1].reject("失败"));
    expect(result.current.busy).toBe(false);
  });

  it("still toasts the outcome of a run that ends after unmount", async () => {
    const notify = vi.fn();
    const d = deferred<void>();
    const { result, unmount } = renderHook(() => useAction(() => d.promise, notify));
    let done!: Promise<unknown>;
    act(() => {
      done = result.current.run();
    });
    unmount();
    d.reject("网络断开");
    await done;
    expect(notify).toHaveBeenCalledWith("error", "网络断开");
  });
});

describe("useRowAction", () => {
  it("keeps only the rows still running busy, and toasts each row's failure", async () => {
    const notify = vi.fn();
    const runs = new Map<string, ReturnType<typeof deferred<string>>>();
    const { result } = renderHook(() =>
      useRowAction((id: string) => {
        const d = deferred<string>();
        runs.set(id, d);
        return d.promise;
      }, notify, (v) => `${v} 已完成`),
    );
    act(() => {
      void result.current.run("a");
      void result.current.run("b");
    });
    expect([result.current.busy("a"), result.current.busy("b"), result.current.busy("c")]).toEqual([true, true, false]);
    await act(async () => runs.get("a")!.resolve("a"));
    expect([result.current.busy("a"), result.current.busy("b")]).toEqual([false, true]);
    await act(async () => runs.get("b")!.reject("b 不存在"));
    expect(result.current.busy("b")).toBe(false);
    expect(notify.mock.calls).toEqual([
      ["ok", "a 已完成"],
      ["error", "b 不存在"],
    ]);
  });

  it("keeps a row busy until the last of its overlapping runs ends", async () => {
    const runs = [deferred<void>(), deferred<void>()];
    let i = 0;
    const { result } = renderHook(() => useRowAction(() => runs[i++].promise, vi.fn()));
    act(() => {
      void result.current.run("a");
      void result.current.run("a");
    });
    await act(async () => runs[0].resolve());
    expect(result.current.busy("a")).toBe(true);
    await act(async () => runs[1].resolve());
    expect(result.current.busy("a")).toBe(false);
  });
});

// A hook under test whose load for each key waits until the test settles it, in any order.
function renderKeyedStatus(apply: (v: string) => void, notify?: (kind: string, text: string) => void) {
  const pending = new Map<string, ReturnType<typeof deferred<string>>>();
  const load = (key: string) => {
    const d = deferred<string>();
    pending.set(key, d);
    return d.promise;
  };
  const hook = renderHook(({ key }) => useLoadStatus(() => load(key), apply, [key], notify), { initialProps: { key: "a" } });
  return { pending, ...hook };
}

describe("useLoadStatus", () => {
  it("is loading from the render that changes the key, and keeps a failure only for its own key", async () => {
    const notify = vi.fn();
    const apply = vi.fn();
    const { pending, result, rerender } = renderKeyedStatus(apply, notify);
    expect(result.current).toEqual({ loading: true, error: "" });
    await act(async () => pending.get("a")!.reject("读取失败"));
    expect(result.current).toEqual({ loading: false, error: "读取失败" });
    expect(notify.mock.calls).toEqual([["error", "读取失败"]]);

    rerender({ key: "b" });
    expect(result.current).toEqual({ loading: true, error: "" });
    await act(async () => pending.get("b")!.resolve("answer b"));
    expect(result.current).toEqual({ loading: false, error: "" });
    expect(apply.mock.calls).toEqual([["answer b"]]);
  });

  it("stays loading while only an earlier key's answer has come", async () => {
    const apply = vi.fn();
    const { pending, result, rerender } = renderKeyedStatus(apply);
    rerender({ key: "b" });
    await act(async () => pending.get("a")!.resolve("answer a"));
    expect(result.current.loading).toBe(true);
    expect(apply).not.toHaveBeenCalled();
  });

  it("is loading again when a key that had settled comes back", async () => {
    const { pending, result, rerender } = renderKeyedStatus(vi.fn());
    await act(async () => pending.get("a")!.resolve("answer a"));
    rerender({ key: "b" });
    rerender({ key: "a" });
    expect(result.current.loading).toBe(true);
    await act(async () => pending.get("a")!.resolve("answer a again"));
    expect(result.current.loading).toBe(false);
  });
});
