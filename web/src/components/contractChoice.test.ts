import { describe, expect, it } from "vitest";
import type { DetectedAgent } from "../api/types";
import { actionLook, contractAgentRows, initialContractChoice, injectionSummary, quickContractChoice, UNIVERSAL_ID } from "./contractChoice";

describe("the inject dialog's initial choice", () => {
  it.each([
    ["no agents, no hints: the universal target", [], [], [UNIVERSAL_ID]],
    ["agents without hints: all of them", ["codex", "claude-code"], [], ["codex", "claude-code"]],
    ["agents with hints: those hinted", ["codex", "claude-code"], ["claude-code", "trae"], ["claude-code"]],
    ["hints none of which is an agent: the universal target", ["codex"], ["trae"], [UNIVERSAL_ID]],
    ["no agents, hints: the hints", [], ["trae", "cursor"], ["trae", "cursor"]],
  ])("%s", (_, agents, agentHints, expected) => {
    expect(initialContractChoice({ id: "p", name: "p", agents, agentHints })).toEqual(expected);
  });
});

describe("the inject dialog's agent list and quick choices", () => {
  const agents: DetectedAgent[] = [
    { id: "zeta", name: "Zeta", installed: false },
    { id: "codex", name: "Codex", installed: true },
    { id: UNIVERSAL_ID, name: "通用契约", installed: true },
    { id: "aider", name: "Aider", installed: true },
    { id: "alpha", name: "Alpha", installed: false },
  ];
  it.each([
    ["universal", [UNIVERSAL_ID]],
    ["installed", [UNIVERSAL_ID, "codex", "aider"]],
    ["none", []],
  ] as const)("%s", (kind, expected) => expect(quickContractChoice(kind, agents)).toEqual(expected));

  it("lists installed agents first, then by name; only installed ones while ticked", () => {
    expect(contractAgentRows(agents, false).map((a) => a.id)).toEqual(["aider", "codex", "alpha", "zeta"]);
    expect(contractAgentRows(agents, true).map((a) => a.id)).toEqual(["aider", "codex"]);
  });

  it.each([
    [[{ action: "skipped" }, { action: "skipped" }], "注入完成：0 个文件写入，2 个已是最新"],
    [[{ action: "created" }, { action: "updated" }, { action: "skipped" }], "注入完成：2 个文件写入，1 个已是最新"],
  ])("summary %#", (records, text) => expect(injectionSummary(records)).toBe(text));

  it.each([
    ["created", "新建", "ok"],
    ["appended", "追加", "accent"],
    ["updated", "更新", "info"],
    ["removed", "移除", "danger"],
    ["skipped", "跳过", "muted"],
    ["whatever", "跳过", "muted"],
  ])("action %s", (action, label, tone) => expect(actionLook(action)).toEqual({ label, tone }));
});
