import { beforeEach, describe, expect, it } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import { contractChip, filterAndSortProjects, outdatedContracts, projectTokenChip } from "./model";
import { partly } from "../../test/partly";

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

describe("contract chip", () => {
  it("names an unpaired file before anything else it holds", () => {
    const state = { exists: true, outdated: false };
    expect(contractChip({ ...state, injected: true, unpaired: true, file: "/w/a/AGENTS.md" })).toMatchObject({ text: "契约标记不完整", tone: "danger" });
    expect(contractChip({ ...state, injected: true, unpaired: true, file: "/w/a/AGENTS.md" }).title).toContain("/w/a/AGENTS.md");
    expect(contractChip({ ...state, injected: false, outdated: true })).toMatchObject({ text: "旧版契约" });
    expect(contractChip({ ...state, injected: true })).toMatchObject({ text: "已注入" });
  });
});

describe("projects page", () => {
  beforeEach(() => localStorage.clear());

  it("filters by text and agent, and passes each outdated agent once", () => {
    const s = partly<Snapshot>({
      projects: [
        proj("a", { note: "客户 A", executorAgent: "codex" }),
        proj("b", { injected: [{ agentId: "claude-code", agentName: "", file: "f", exists: true, injected: false, outdated: true }, { agentId: "claude-code", agentName: "", file: "g", exists: true, injected: false, outdated: true }] }),
      ],
      usage: [],
      timing: [],
    });
    expect(filterAndSortProjects(s, "客户", "", "default").map((p) => p.id)).toEqual(["a"]);
    expect(filterAndSortProjects(s, "", "claude-code", "default").map((p) => p.id)).toEqual(["b"]);
    expect(filterAndSortProjects(s, "", "codex", "default").map((p) => p.id)).toEqual(["a"]);
    expect(outdatedContracts(s.projects)).toEqual([{ projectId: "b", agentIds: ["claude-code"] }]);
  });
});
