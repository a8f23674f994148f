import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { DetailDialog } from "./DetailDialog";
import { DialogProvider, useDialog } from "./DialogProvider";
import { Modal } from "./Modal";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({ answers: { entry_attachments: () => [] }, otherwise: () => null });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

let api: ReturnType<typeof useDialog>;
const setup = () => {
  api = renderHook(() => useDialog(), { wrapper: DialogProvider }).result.current;
};

describe("confirm and prompt", () => {
  it("Escape answers false for a confirm and null for a prompt", async () => {
    setup();
    let answer: unknown;
    act(() => void api.confirm({ title: "删除?", message: "a\nb" }).then((v) => (answer = v)));
    expect(screen.getByText("删除?")).toBeTruthy();
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(answer).toBe(false);
    act(() => void api.prompt("名字").then((v) => (answer = v)));
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(answer).toBeNull();
  });

  it("Enter on a blank prompt keeps it open unless empty answers are allowed", async () => {
    setup();
    let answer: unknown = "unset";
    act(() => void api.prompt({ defaultValue: "   " }).then((v) => (answer = v)));
    await act(async () => fireEvent.keyDown(window, { key: "Enter" }));
    expect(answer).toBe("unset");
    expect(screen.getByText("确定").closest("button")!.disabled).toBe(true);
    await act(async () => fireEvent.change(screen.getByRole("textbox"), { target: { value: " x " } }));
    await act(async () => fireEvent.keyDown(window, { key: "Enter" }));
    expect(answer).toBe(" x ");

    act(() => void api.prompt({ allowEmpty: true }).then((v) => (answer = v)));
    await act(async () => fireEvent.click(screen.getByText("确定")));
    expect(answer).toBe("");
  });

  it("a danger confirm answers true from its button", async () => {
    setup();
    let answer: unknown;
    act(() => void api.confirm({ message: "?", confirmText: "删除", danger: true }).then((v) => (answer = v)));
    const button = screen.getByText("删除").closest("button")!;
    expect(button.className).toContain("danger");
    await act(async () => fireEvent.click(button));
    expect(answer).toBe(true);
  });

  it("useDialog outside the provider fails", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useDialog())).toThrow("useDialog must be used inside DialogProvider");
    spy.mockRestore();
  });
});

describe("DetailDialog", () => {
  const page = () =>
    render(
      <DialogProvider>
        <DetailDialog />
        <div data-expandable data-expandable-title="待办详情" data-entry-kind="todo" data-entry-id="t1">
          <span>修复登录</span>
          <button>删除</button>
        </div>
        <div data-expandable>   </div>
        <div data-expandable data-expandable-text="时间线正文">行</div>
      </DialogProvider>,
    );

  it("ignores clicks on controls and blank text", async () => {
    page();
    await act(async () => fireEvent.click(screen.getByText("删除")));
    expect(screen.queryByText("待办详情")).toBeNull();
  });

  it("a row without kind and id has no edit button", async () => {
    page();
    await act(async () => fireEvent.click(screen.getByText("行")));
    expect(screen.getByText("时间线正文")).toBeTruthy();
    expect(screen.queryByText("编辑")).toBeNull();
  });

  it("a todo saves through edit_todo_content and asks for a refresh", async () => {
    page();
    const refresh = vi.fn();
    window.addEventListener("palimar:refresh", refresh);
    await act(async () => fireEvent.click(screen.getByText("修复登录")));
    await act(async () => fireEvent.click(screen.getByText("编辑")));
    await act(async () => fireEvent.change(screen.getByPlaceholderText("可粘贴截图、文件或本地路径，会自动加到附件里"), { target: { value: "  修复登录页  " } }));
    await act(async () => fireEvent.click(screen.getByText("保存")));
    expect(native.calls.map((c) => c.command)).toEqual(["entry_attachments", "edit_todo_content"]);
    expect(native.calls[1].args).toEqual({ id: "t1", content: "修复登录页" });
    expect(refresh).toHaveBeenCalled();
    expect(screen.getByText("修复登录页")).toBeTruthy();
    window.removeEventListener("palimar:refresh", refresh);
  });

  it("a paste after 添加附件 keeps the file just added", async () => {
    const stored = (paths: string[]) => paths.map((path) => ({ path, name: path.split("/").pop(), kind: "file", size: 1 }));
    native.answers["plugin:dialog|open"] = () => ["/home/u/picked.txt"];
    native.answers.import_attachment_data = () => stored(["/data/attachments/shot.png"])[0];
    native.answers.update_entry_attachments = (a) => stored([...(a.keep as string[]), ...(a.add as string[])]);
    page();
    await act(async () => fireEvent.click(screen.getByText("修复登录")));
    await act(async () => fireEvent.click(screen.getByText("编辑")));
    await act(async () => fireEvent.click(screen.getByText("添加附件")));
    await screen.findByText("picked.txt");
    const box = screen.getByPlaceholderText("可粘贴截图、文件或本地路径，会自动加到附件里");
    const file = new File(["png"], "shot.png", { type: "image/png" });
    await act(async () => {
      fireEvent.paste(box, { clipboardData: { files: [file], items: [{ kind: "file", type: "image/png", getAsFile: () => file }], getData: () => "", types: ["Files"] } });
    });
    await screen.findByText("shot.png");
    const writes = native.named("update_entry_attachments").map((c) => c.args);
    expect(writes.at(-1)).toEqual({ entryId: "t1", keep: ["/home/u/picked.txt"], add: ["/data/attachments/shot.png"] });
  });

  it("opens on the page event", async () => {
    page();
    await act(async () => {
      window.dispatchEvent(new CustomEvent("palimar:open-detail", { detail: { title: "账本详情", text: "内容", kind: "note", id: "e1" } }));
    });
    expect(screen.getByText("账本详情")).toBeTruthy();
    expect(screen.getByText("编辑")).toBeTruthy();
  });
});

describe("stacked dialogs", () => {
  it("Escape closes only the dialog on top", () => {
    const closeLower = vi.fn();
    const closeUpper = vi.fn();
    const view = render(
      <>
        <Modal title="下层" onClose={closeLower} />
        <Modal title="上层" onClose={closeUpper} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closeUpper).toHaveBeenCalledTimes(1);
    expect(closeLower).not.toHaveBeenCalled();
    view.rerender(<Modal title="下层" onClose={closeLower} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closeLower).toHaveBeenCalledTimes(1);
  });
});
