import { describe, expect, it } from "vitest";
import { addPending, fileSize, newSkillDraft, normalizeSkill, skillDirty, type SkillView } from "./skillModel";

const saved: SkillView = { ...newSkillDraft(), id: "s1", name: "写发布说明", agents: ["codex", "claude-code"], path: "/h/.ostrand/skills/s1/SKILL.md", updatedAt: "t" };

describe("skill dirty detection", () => {
  it.each([
    ["no draft", null, false],
    ["the saved skill itself", { ...saved }, false],
    ["a new draft has no twin", newSkillDraft(), true],
    ["a renamed skill", { ...saved, name: "x" }, true],
    ["changed triggers", { ...saved, triggers: "发布时" }, true],
    ["changed description", { ...saved, description: "d" }, true],
    ["changed content", { ...saved, content: "# x" }, true],
    ["agents in another order", { ...saved, agents: ["claude-code", "codex"] }, true],
    ["an agent fewer", { ...saved, agents: ["codex"] }, true],
    ["a draft whose saved twin was deleted", { ...saved, id: "gone" }, true],
    ["only the files differ", { ...saved, files: [{ name: "a", path: "/a", size: 1 }] }, false],
  ])("%s", (_, draft, dirty) => {
    expect(skillDirty(draft as SkillView | null, [saved])).toBe(dirty);
  });

  it("a new draft carries every key the native reader requires", () => {
    const d = newSkillDraft();
    for (const key of ["id", "name", "description", "triggers", "agents", "content", "path", "updatedAt", "files"]) expect(d).toHaveProperty(key);
    expect(d.name).toBe("新技能");
    expect(normalizeSkill({ id: "x", files: [{ name: "a", path: "/a" }] })).toMatchObject({ agents: [], path: "", files: [{ name: "a", path: "/a", isDir: false, size: 0 }] });
  });
});

describe("pending attachments of an unsaved skill", () => {
  it.each([
    ["files join by their last component", [], ["/d/a.md", "/d/b.png"], false, ["a.md", "b.png"], 2],
    ["SKILL.md in any case is skipped", [], ["/d/SKILL.md", "/d/Skill.MD", "/d/c.txt"], false, ["c.txt"], 1],
    ["a path already pending is skipped", [{ name: "a.md", path: "/d/a.md", size: 0 }], ["/d/a.md"], false, ["a.md"], 0],
    ["a name already pending is skipped", [{ name: "a.md", path: "/d/a.md", size: 0 }], ["/e/a.md"], false, ["a.md"], 0],
    ["a folder keeps its name", [], ["/d/templates/"], true, ["templates"], 1],
  ])("%s", (_, pending, paths, isDir, names, added) => {
    const r = addPending(pending, paths, isDir);
    expect(r.pending.map((p) => p.name)).toEqual(names);
    expect(r.added).toBe(added);
  });

  it.each([
    [0, "1 KB"],
    [1536, "2 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 300000, "5.3 MB"],
  ])("fileSize(%d) = %s", (n, text) => expect(fileSize(n)).toBe(text));
});
