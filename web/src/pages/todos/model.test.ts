import { describe, expect, it } from "vitest";
import type { Todo } from "../../api/types";
import { deletePrompt, dispatchTone, filterTodos, nextStatus, runState } from "./model";

const todo = (over: Partial<Todo>): Todo => ({ id: "t", content: "c", project: "p", status: "open", ...over });

describe("todo rows", () => {
  it("cycles failed → open → doing → done → open", () => {
    expect(["failed", "open", "doing", "done"].map((s) => nextStatus(s).status)).toEqual(["open", "doing", "done", "open"]);
  });
  it("cannot run an open todo that is not ready and names what blocks it", () => {
    const s = runState(todo({ ready: false, blockedBy: ["a", "b"] }));
    expect(s.disabled).toBe(true);
    expect(s.hint).toBe("等待依赖完成：a、b");
    expect(runState(todo({ status: "failed", ready: false })).label).toBe("重试");
    expect(runState(todo({ status: "failed", ready: false })).disabled).toBe(false);
  });
  it("filters by status and colours dispatch stages", () => {
    const list = [todo({ id: "1", status: "done" }), todo({ id: "2" })];
    expect(filterTodos(list, "done").map((t) => t.id)).toEqual(["1"]);
    expect(filterTodos(list, "all")).toHaveLength(2);
    expect(dispatchTone("已启动（终端）")).toBe("ok");
    expect(dispatchTone("已发送，未确认")).toBe("warn");
    expect(dispatchTone("其他")).toBe("muted");
  });
  it("cuts the delete prompt at 40 characters, not bytes", () => {
    expect(deletePrompt("完".repeat(50))).toContain(`「${"完".repeat(40)}」`);
  });
});
