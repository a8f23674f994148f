// The skill editor's draft, what counts as unsaved, and the files picked for a skill
// that has no folder yet.

import type { SkillFile, SkillView } from "../../api/types";

export type { SkillFile, SkillView } from "../../api/types";

export const NEW_SKILL_CONTENT = "# 技能名\n\n## 何时使用\n- \n\n## 步骤\n1. \n\n## 完成标准\n- \n";

/** A new draft carries every key the native reader requires. */
export function newSkillDraft(): SkillView {
  return { id: "", name: "新技能", description: "", triggers: "", agents: [], content: NEW_SKILL_CONTENT, path: "", updatedAt: "", files: [] };
}

/** A skill as the native side answered it, with every key present. */
export function normalizeSkill(value: unknown): SkillView {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const str = (k: string) => (typeof v[k] === "string" ? (v[k] as string) : "");
  return {
    id: str("id"),
    name: str("name"),
    description: str("description"),
    triggers: str("triggers"),
    agents: Array.isArray(v.agents) ? v.agents.filter((a): a is string => typeof a === "string") : [],
    content: str("content"),
    path: str("path"),
    updatedAt: str("updatedAt"),
    files: Array.isArray(v.files)
      ? v.files.map((f) => {
          const r = (f ?? {}) as Record<string, unknown>;
          return { name: String(r.name ?? ""), path: String(r.path ?? ""), isDir: !!r.isDir, size: Number(r.size) || 0 };
        })
      : [],
  };
}

export function skillDirty(draft: SkillView | null, list: SkillView[]): boolean {
  if (!draft) return false;
  const twin = draft.id ? list.find((s) => s.id === draft.id) : undefined;
  if (!twin) return true;
  return (
    draft.name !== twin.name ||
    draft.description !== twin.description ||
    draft.triggers !== twin.triggers ||
    draft.content !== twin.content ||
    draft.agents.length !== twin.agents.length ||
    draft.agents.some((a, i) => a !== twin.agents[i])
  );
}

export const lastComponent = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

/** Adds picked paths to the pending list: no SKILL.md, nothing twice. Answers the new list and how many joined. */
export function addPending(pending: SkillFile[], paths: string[], isDir: boolean): { pending: SkillFile[]; added: number } {
  const next = [...pending];
  let added = 0;
  for (const path of paths) {
    const name = lastComponent(path);
    if (!isDir && name.toLowerCase() === "skill.md") continue;
    if (next.some((p) => p.path === path || p.name === name)) continue;
    next.push({ name, path, isDir, size: 0 });
    added++;
  }
  return { pending: next, added };
}

export function fileSize(size: number): string {
  if (size >= 1048576) return `${(size / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(size / 1024))} KB`;
}
