import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Snapshot } from "../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { QuickCaptureDialog } from "./QuickCaptureDialog";
import { partly } from "../test/partly";

let native: FakeNative;
let runs = 0;
beforeEach(() => {
  runs = 0;
  native = installFakeNative({
    answers: {
      append_note: () => ({ id: "t-new" }),
      run_todo: () => {
        runs += 1;
        if (runs === 1) throw "没有可用的执行 Agent";
        return "已启动";
      },
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

it("a todo whose run failed is written once; pressing again retries the run only", async () => {
  const snapshot = partly<Snapshot>({ projects: [{ id: "p1", name: "shop", path: "/home/u/shop" }] });
  const notify = vi.fn();
  const onDone = vi.fn();
  const onClose = vi.fn();
  render(<QuickCaptureDialog snapshot={snapshot} initialKind="todo" onClose={onClose} onDone={onDone} notify={notify} />);
  fireEvent.change(document.querySelector(".capture-content")!, { target: { value: "修好结算页" } });
  await act(async () => fireEvent.click(screen.getByText("直接执行")));
  expect(notify).toHaveBeenCalledWith("error", "没有可用的执行 Agent");
  expect(onClose).not.toHaveBeenCalled();
  // The written todo shows on the page although the run failed, and what it was written
  // from can no longer be changed in the dialog.
  expect(onDone).toHaveBeenCalledTimes(1);
  expect((document.querySelector(".capture-content") as HTMLTextAreaElement).readOnly).toBe(true);

  await act(async () => fireEvent.click(screen.getByText("直接执行")));
  expect(native.named("append_note")).toHaveLength(1);
  expect(native.named("run_todo").map((c) => c.args)).toEqual([{ todoId: "t-new" }, { todoId: "t-new" }]);
  expect(notify).toHaveBeenLastCalledWith("ok", "待办已创建并开始执行：已启动");
  expect(onClose).toHaveBeenCalledTimes(1);
});

it("a chip opens the attachment viewer", async () => {
  const snapshot = partly<Snapshot>({ projects: [{ id: "p1", name: "shop", path: "/home/u/shop" }] });
  native.answers["plugin:dialog|open"] = () => ["/home/u/shot.png"];
  native.answers.import_attachments = () => [{ path: "/data/attachments/shot.png", name: "shot.png", kind: "image", mime: "image/png", size: 3 }];
  render(<QuickCaptureDialog snapshot={snapshot} initialKind="todo" onClose={() => {}} onDone={() => {}} notify={() => {}} />);
  await act(async () => fireEvent.click(document.querySelector(".attachment-pick")!));
  await act(async () => fireEvent.click(await screen.findByText("shot.png")));
  expect(document.querySelector(".attachment-viewer")).not.toBeNull();
});
