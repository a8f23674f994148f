import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { delay, useAction, useLoad, useRowAction } from "./useAsync";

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
  it("keeps each row busy only while its own runs are under way", async () => {
    const notify = vi.fn();
    const pending = new Map<string, ReturnType<typeof deferred<void>>[]>();
    const { result } = renderHook(() =>
      useRowAction((row: string) => {
        const d = deferred<void>();
        pending.set(row, [...(pending.get(row) ?? []), d]);
        return d.promise;
      }, notify),
    );
    act(() => {
      void result.current.run("a");
      void result.current.run("a");
      void result.current.run("b");
    });
    expect(["a", "b", "c"].map(result.current.busyFor)).toEqual([true, true, false]);
    await act(async () => pending.get("b")![0].reject("守卫安装失败"));
    expect(["a", "b"].map(result.current.busyFor)).toEqual([true, false]);
    expect(notify).toHaveBeenCalledExactlyOnceWith("error", "守卫安装失败");
    await act(async () => pending.get("a")![0].resolve());
    expect(result.current.busyFor("a")).toBe(true);
    await act(async () => pending.get("a")![1].resolve());
    expect(result.current.busyFor("a")).toBe(false);
    expect(result.current.busy).toBe(false);
  });
});
