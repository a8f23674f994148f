import { describe, expect, it } from "vitest";
import type { AgentSession, DetectedAgent, Project } from "../../api/types";
import { agentRows, hiddenUndetected, needsSubfolder, pathInside, railRows, sessionProject, visibleSessions } from "./model";

const session = (agentId: string, extra: Partial<AgentSession> = {}): AgentSession => ({
  id: `${agentId}-${extra.title ?? "s"}`,
  agentId,
  agent: agentId,
  title: "t",
  project: "",
  cwd: "",
  updatedAt: "2026-12-01T10:00:00+08:00",
  messageCount: 1,
  source: "",
  tokens: 0,
  ...extra,
});
const agent = (id: string, extra: Partial<DetectedAgent> = {}): DetectedAgent => ({ id, name: id, installed: true, region: "global", ...extra });

describe("agent rows and the rail", () => {
  const agents = [agent("codex"), agent("trae", { region: "cn", installed: false }), agent("cursor", { installed: false }), agent("aider")];
  const sessions = [session("codex"), session("codex", { title: "b", updatedAt: "2026-12-02T10:00:00+08:00" }), session("mystery", { agent: "Mystery CLI" }), session("trae")];
  const rows = agentRows(agents, sessions);

  it("an agent with sessions but not detected is a local, installed row", () => {
    expect(rows.find((r) => r.id === "mystery")).toMatchObject({ name: "Mystery CLI", vendor: "本机会话", region: "local", installed: true, detected: false, sessionCount: 1 });
    expect(rows.find((r) => r.id === "codex")).toMatchObject({ sessionCount: 2, lastActive: "2026-12-02T10:00:00+08:00" });
  });

  it.each([
    ["all regions", "all", false, ["codex", "mystery", "trae", "aider"]],
    ["undetected shown at the end", "all", true, ["codex", "mystery", "trae", "aider", "cursor"]],
    ["one region", "cn", false, ["trae"]],
    ["local agents", "local", false, ["mystery"]],
  ])("%s", (_, region, show, ids) => {
    expect(railRows(rows, region, show).map((r) => r.id)).toEqual(ids);
  });

  it("counts the rows the switch hides and filters sessions by agent, region and words", () => {
    expect(hiddenUndetected(rows, "all")).toBe(1);
    expect(hiddenUndetected(rows, "cn")).toBe(0);
    expect(visibleSessions(sessions, rows, "codex", "all", "").length).toBe(2);
    expect(visibleSessions(sessions, rows, "all", "cn", "").map((s) => s.agentId)).toEqual(["trae"]);
    expect(visibleSessions(sessions, rows, "all", "all", "  MYSTERY ").map((s) => s.agentId)).toEqual(["mystery"]);
  });
});

describe("session ↔ project matching", () => {
  const projects: Project[] = [
    { id: "app", name: "app", path: "/w/app" },
    { id: "inner", name: "inner", path: "/w/app/packages/inner/" },
    { id: "named", name: "Named", path: "/elsewhere/named" },
  ];
  it.each([
    ["the project folder itself", "/w/app", "", "app"],
    ["a folder below it", "/w/app/src/x", "", "app"],
    ["a trailing separator", "/w/app/", "", "app"],
    ["the innermost registered parent wins", "/w/app/packages/inner/src", "", "inner"],
    ["a sibling that shares the prefix", "/w/app-old", "", undefined],
    ["a different case is another folder", "/w/App/src", "", undefined],
    ["no folder: the project name", "", "Named", "named"],
    ["an unknown folder and name", "/tmp/x", "other", undefined],
  ])("%s", (_, cwd, project, expected) => {
    expect(sessionProject({ cwd, project }, projects)?.id).toBe(expected);
  });

  it("pathInside compares whole components", () => {
    expect(pathInside("/a/bc", "/a/b")).toBe(false);
    expect(pathInside("/a/b/c", "/a/b")).toBe(true);
    expect(pathInside("/anything", "/")).toBe(true);
    expect(pathInside("", "/a")).toBe(false);
  });

  it.each([
    ["不能登记系统目录：/usr", true],
    ["不能登记用户根目录", true],
    ["该目录是容器目录，包含 4 个项目", true],
    ["目录不存在", false],
  ])("needsSubfolder(%j)", (text, expected) => expect(needsSubfolder(text)).toBe(expected));
});
