import { act, cleanup, renderHook } from "@testing-library/react";
import type { ClipboardEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport, type Transport } from "../api/bridge";
import { useAttachmentInput } from "./useAttachmentInput";

let calls: { command: string; args: Record<string, unknown> }[];
beforeEach(() => {
  calls = [];
  const t: Transport = {
    kind: "injected",
    invoke: async (command, args) => {
      calls.push({ command, args });
      if (command === "import_attachment_data") return { name: args.name, path: `/a/${args.name}`, kind: "image" };
      if (command === "import_attachments") return (args.paths as string[]).map((p) => ({ name: p, path: p }));
      return null;
    },
    listen: async () => () => {},
    emit: async () => {},
    localFileUrl: (p) => p,
  };
  setTransport(t);
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

function paste(files: File[], text = "", items: DataTransferItem[] = []) {
  const preventDefault = vi.fn();
  const event = {
    preventDefault,
    clipboardData: { files, items, getData: () => text },
  } as unknown as ClipboardEvent;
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
    const item = { kind: "file", getAsFile: () => shot } as unknown as DataTransferItem;
    const { event, preventDefault } = paste([], "", [item]);
    await act(async () => {
      hook.result.current.onPaste(event);
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(preventDefault).toHaveBeenCalled();
    expect(calls[0].command).toBe("import_attachment_data");
    expect(calls[0].args.name).toBe("粘贴附件");
    expect(calls[0].args.mime).toBe("image/png");
    expect(String(calls[0].args.data)).toMatch(/^data:image\/png;base64,/);
    expect(add).toHaveBeenCalledWith([{ name: "粘贴附件", path: "/a/粘贴附件", kind: "image" }]);
    expect(notify).toHaveBeenCalledWith("ok", "已添加 1 个附件");
  });

  it("imports pasted absolute path lines, but leaves mixed text alone", async () => {
    const { hook } = setup();
    const twoPaths = paste([], "/home/u/a.png\n/home/u/b.pdf");
    await act(async () => {
      hook.result.current.onPaste(twoPaths.event);
      await new Promise((r) => setTimeout(r, 10));
    });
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
});
