import { beforeEach, describe, expect, it } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import { filterAndSortProjects, outdatedContracts, projectTokenChip } from "./model";

const proj = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id, path: `/w/${id}`, ...extra });

describe("chips", () => {
  it("projects token chip tells gateway calls apart from local sessions", () => {
    const row = { project: "a", totalTokens: 0, calls: 4, unobservedCalls: 4, inputTokens: 0, outputTokens: 0 };
    expect(projectTokenChip(row, proj("a"))).toMatchObject({ text: "— tok · 未计量", tone: "warn" });
    expect(projectTokenChip(undefined, proj("a", { tokens: 2000, tokenSessions: 3 })).title).toBe(
      "来自 3 个本地 Agent 会话（未经过网关，仅供参考）",
    );
  });
});

describe("projects page", () => {
  beforeEach(() => localStorage.clear());

  it("filters by text and agent, and passes each outdated agent once", () => {
    const s = {
      projects: [
        proj("a", { note: "客户 A", executorAgent: "codex" }),
        proj("b", { injected: [{ agentId: "claude-code", agentName: "", file: "f", exists: true, injected: false, outdated: true }, { agentId: "claude-code", agentName: "", file: "g", exists: true, injected: false, outdated: true }] }),
      ],
      usage: [],
      timing: [],
    } as unknown as Snapshot;
    expect(filterAndSortProjects(s, "客户", "", "default").map((p) => p.id)).toEqual(["a"]);
    expect(filterAndSortProjects(s, "", "claude-code", "default").map((p) => p.id)).toEqual(["b"]);
    expect(filterAndSortProjects(s, "", "codex", "default").map((p) => p.id)).toEqual(["a"]);
    expect(outdatedContracts(s.projects)).toEqual([{ projectId: "b", agentIds: ["claude-code"] }]);
  });
});
