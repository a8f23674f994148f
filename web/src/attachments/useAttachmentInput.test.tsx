import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ClipboardEvent, DragEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, removeFakeNative, type Call } from "../test/fakeNative";
import { NativeDropTaker } from "./dropZones";
import { useAttachmentInput } from "./useAttachmentInput";
import { partly } from "../test/partly";

let calls: Call[];
beforeEach(() => {
  calls = installFakeNative({
    answers: {
      import_attachment_data: (args) => ({ name: args.name, path: `/a/${args.name}`, kind: "image" }),
      import_attachments: (args) => (args.paths as string[]).map((p) => ({ name: p, path: p })),
    },
    otherwise: () => null,
  }).calls;
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

function paste(files: File[], text = "", items: DataTransferItem[] = []) {
  const preventDefault = vi.fn();
  const event = partly<ClipboardEvent>({
    preventDefault,
    clipboardData: { files, items, getData: () => text },
  });
  return { event, preventDefault };
}

describe("useAttachmentInput", () => {
  const setup = () => {
    const add = vi.fn();
    const notify = vi.fn();
    const hook = renderHook(() => useAttachmentInput(add, notify));
    return { add, notify, hook };
  };

  it("imports a pasted screenshot without a name as 粘贴附件", async () => {
    const { add, notify, hook } = setup();
    const shot = new File(["png-bytes"], "", { type: "image/png" });
    const item = partly<DataTransferItem>({ kind: "file", getAsFile: () => shot });
    const { event, preventDefault } = paste([], "", [item]);
    await act(async () => hook.result.current.onPaste(event));
    // The screenshot is read as a data URL before it is imported.
    await waitFor(() => expect(notify).toHaveBeenCalled());
    expect(preventDefault).toHaveBeenCalled();
    expect(calls[0].command).toBe("import_attachment_data");
    expect(calls[0].args.name).toBe("粘贴附件");
    expect(calls[0].args.mime).toBe("image/png");
    expect(String(calls[0].args.data)).toMatch(/^data:image\/png;base64,/);
    expect(add).toHaveBeenCalledWith([{ name: "粘贴附件", path: "/a/粘贴附件", kind: "image" }]);
    expect(notify).toHaveBeenCalledWith("ok", "已添加 1 个附件");
  });

  it("imports pasted absolute path lines, but leaves mixed text alone", async () => {
    const { notify, hook } = setup();
    const twoPaths = paste([], "/home/u/a.png\n/home/u/b.pdf");
    await act(async () => hook.result.current.onPaste(twoPaths.event));
    await waitFor(() => expect(notify).toHaveBeenCalledWith("ok", "已添加 2 个附件"));
    expect(twoPaths.preventDefault).toHaveBeenCalled();
    expect(calls).toEqual([{ command: "import_attachments", args: { paths: ["/home/u/a.png", "/home/u/b.pdf"] } }]);

    const mixed = paste([], "/home/u/a.png\n看一下");
    await act(async () => hook.result.current.onPaste(mixed.event));
    expect(mixed.preventDefault).not.toHaveBeenCalled();
    expect(calls).toHaveLength(1);
  });

  it("skips empty files", async () => {
    const { add, hook } = setup();
    await act(async () => hook.result.current.importFiles([new File([], "empty.txt")]));
    expect(calls).toEqual([]);
    expect(add).not.toHaveBeenCalled();
  });

  // A drop from a file manager: WebKit lists the files as file: addresses, a browser as Files.
  function drop(types: string[], files: File[], uriList = "") {
    const preventDefault = vi.fn();
    const event = partly<DragEvent>({
      preventDefault,
      dataTransfer: { types, files, getData: (t: string) => (t === "text/uri-list" ? uriList : "") },
    });
    return { event, preventDefault };
  }

  const cases: [string, boolean, boolean, string[], boolean, boolean][] = [
    // where, files arrive natively (a taker listens), the drop, imported here, default prevented
    ["browser", false, false, ["Files"], true, true],
    ["main window, Files", true, true, ["Files"], false, true],
    ["main window, file addresses", true, true, ["text/uri-list"], false, true],
    ["main window, a web link", true, true, ["text/uri-list", "text/plain"], false, false],
    ["widget (no taker)", true, false, ["Files"], true, true],
  ];
  it.each(cases)("a file drop in the %s is imported by exactly one path", async (_where, native, taker, types, imported, prevented) => {
    removeFakeNative();
    calls = installFakeNative({
      nativeFileDrops: native,
      answers: { import_attachment_data: (args) => ({ name: args.name, path: `/a/${args.name}` }) },
    }).calls;
    const release = taker ? NativeDropTaker.take() : () => {};
    try {
      const { add, hook } = setup();
      const file = new File(["# notes"], "notes.md", { type: "text/markdown" });
      const uri = types.includes("text/plain") ? "https://example.org/page" : "file:///home/u/notes.md";
      const { event, preventDefault } = drop(types, types.includes("Files") ? [file] : [], uri);
      await act(async () => hook.result.current.onDrop(event));
      if (imported) await waitFor(() => expect(add).toHaveBeenCalled());
      expect(calls.map((c) => c.command)).toEqual(imported ? ["import_attachment_data"] : []);
      expect(preventDefault).toHaveBeenCalledTimes(prevented ? 1 : 0);
    } finally {
      release();
    }
  });
});
