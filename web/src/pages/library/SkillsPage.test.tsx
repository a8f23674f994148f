import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { byTip, renderPage } from "../../test/shell";
import { mayLeave } from "../../shell/leaveGuard";
import { SkillsPage } from "./SkillsPage";

let native: FakeNative;
let library: Record<string, unknown>[];
beforeEach(() => {
  library = [];
  native = installFakeNative({
    answers: {
      list_skills: () => library,
      save_skill: ({ skill }) => {
        const saved = { ...(skill as object), id: "s1", path: "/h/.ostrand/skills/s1/SKILL.md", updatedAt: "t", files: [] };
        library = [saved];
        return saved;
      },
      attach_skill_file: ({ path }) => {
        if (path === "/d/b.png") throw "复制失败：权限不足";
        return library[0];
      },
      "plugin:dialog|open": () => ["/d/a.md", "/d/SKILL.md", "/d/b.png", "/d/c.txt"],
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

describe("SkillsPage", () => {
  it("files picked before the first save are attached after it; the first failure stops the rest", async () => {
    const notify = vi.fn();
    const onRefresh = vi.fn();
    renderPage({} as Snapshot, () => <SkillsPage agents={[]} notify={notify} onRefresh={onRefresh} />);
    await act(async () => {});
    await act(async () => fireEvent.click(byTip("新建技能")));
    await act(async () => fireEvent.click(screen.getByText("添加文件")));
    // SKILL.md is never an attachment.
    expect([...document.querySelectorAll(".skill-file.pending .skill-file-name")].map((e) => e.textContent)).toEqual(["a.md", "b.png", "c.txt"]);
    await act(async () => fireEvent.click(screen.getByText("保存")));
    const saved = native.named("save_skill")[0].args.skill as Record<string, unknown>;
    for (const key of ["id", "path", "updatedAt", "files"]) expect(saved).toHaveProperty(key);
    expect(native.named("attach_skill_file").map((c) => c.args.path)).toEqual(["/d/a.md", "/d/b.png"]);
    expect(notify).toHaveBeenCalledWith("error", "技能已保存，但附件「b.png」添加失败：复制失败：权限不足");
    expect(notify).toHaveBeenCalledWith("ok", "已保存技能「新技能」，并添加 1 个附件");
    expect(onRefresh).toHaveBeenCalled();
    expect(document.querySelectorAll(".skill-file.pending")).toHaveLength(0);
  });

  it("an unsaved draft asks before the page is left; cancelling stays", async () => {
    renderPage({} as Snapshot, () => <SkillsPage agents={[]} notify={vi.fn()} onRefresh={vi.fn()} />);
    await act(async () => {});
    expect(await mayLeave()).toBe(true);
    await act(async () => fireEvent.click(byTip("新建技能")));
    let answer: Promise<boolean> = Promise.resolve(true);
    await act(async () => {
      answer = mayLeave();
    });
    expect(screen.getByText(/还有未保存的修改/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("取消")));
    expect(await answer).toBe(false);
  });
});
