import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  extractFilePaths,
  fileBaseName,
  homeFromLedgerPath,
  looksLikeAbsolutePath,
  parentDirectory,
  parsePastedPaths,
  setHomeDir,
  shortenPath,
} from "./paths";
import { recentProjectRank, touchRecentProject, loadRecentProjects, loadRecentProjectTimes, touchRecentChatProject, recentChatProjectTime } from "./recent";

describe("path rules", () => {
  beforeEach(() => setHomeDir("/home/ada"));
  afterEach(() => setHomeDir(""));

  it("shows the home folder as ~", () => {
    expect(shortenPath("/home/ada/work/app")).toBe("~/work/app");
    expect(shortenPath("/home/ada")).toBe("~");
    expect(shortenPath("/home/adam/x")).toBe("~/x"); // another user's home: generic rule
    expect(shortenPath("/srv/app")).toBe("/srv/app");
  });

  it("cuts long paths from the left to exactly max characters", () => {
    const long = "/srv/" + "a".repeat(55);
    const out = shortenPath(long, 56);
    expect(out.startsWith("…")).toBe(true);
    expect(Array.from(out)).toHaveLength(56);
    expect(out.endsWith("aaaa")).toBe(true);
  });

  it("learns home from the ledger path", () => {
    expect(homeFromLedgerPath("/home/bob/.ostrand/ledger.jsonl")).toBe("/home/bob");
    expect(homeFromLedgerPath("ledger.jsonl")).toBe("");
  });

  it.each([
    ["/home/ada/a/b.txt", "/home/ada/a"],
    ["/home/ada/a/", "/home/ada"],
    ["/file.txt", "/"],
    ["/", "/"],
    ["relative", "relative"],
  ])("parentDirectory(%s) = %s", (p, dir) => expect(parentDirectory(p)).toBe(dir));

  it.each([
    ["/a/b.txt", "b.txt"],
    ["/a/b/", "b"],
    ["b", "b"],
  ])("fileBaseName(%s) = %s", (p, name) => expect(fileBaseName(p)).toBe(name));

  it.each([
    ["/usr/bin", true],
    ["  /x  ", true],
    ["/", false],
    ["//server/share", false],
    ["relative/x", false],
    ["C:\\Users\\x", false],
    ["/a\n/b", false],
  ])("looksLikeAbsolutePath(%j) = %s", (p, yes) => expect(looksLikeAbsolutePath(p)).toBe(yes));

  it("parses pasted path lists", () => {
    expect(parsePastedPaths("/a/x.png\n  /b/y.pdf  \n")).toEqual(["/a/x.png", "/b/y.pdf"]);
    expect(parsePastedPaths("/a/x.png\nhello")).toEqual([]);
    const twelve = Array.from({ length: 12 }, (_, i) => `/p/${i}.txt`).join("\n");
    expect(parsePastedPaths(twelve)).toHaveLength(10);
    expect(parsePastedPaths("")).toEqual([]);
  });

  it("extracts file paths from text", () => {
    expect(extractFilePaths("看这里 /home/ada/a/report.md.")).toEqual(["/home/ada/a/report.md"]);
    // A full-width stop stays part of the match and hides the extension.
    expect(extractFilePaths("看这里 /home/ada/a/report.md。")).toEqual([]);
    expect(extractFilePaths("src/app/main.ts 与 docs/a.md", "/w/proj/")).toEqual(["/w/proj/src/app/main.ts", "/w/proj/docs/a.md"]);
    expect(extractFilePaths("src/app/main.ts")).toEqual([]);
    expect(extractFilePaths("/bin/bash and /etc/hosts")).toEqual([]);
    const many = Array.from({ length: 10 }, (_, i) => `/d/f${i}.txt`).join(" ");
    expect(extractFilePaths(many)).toHaveLength(8);
  });
});

describe("recent projects", () => {
  beforeEach(() => localStorage.clear());

  it("keeps 24 ids but every time", () => {
    for (let i = 0; i < 25; i++) touchRecentProject(`p${i}`, 1000 + i);
    expect(loadRecentProjects()).toHaveLength(24);
    expect(loadRecentProjects()[0]).toBe("p24");
    expect(Object.keys(loadRecentProjectTimes())).toHaveLength(25);
    expect(recentProjectRank("p0")).toBe(Number.MAX_SAFE_INTEGER);
    expect(recentProjectRank("p23")).toBe(1);
  });

  it("survives damaged storage", () => {
    localStorage.setItem("palimar.recent.projects.v1", "{nope");
    localStorage.setItem("palimar.recent.projects.at.v1", '{"a":"x","b":5}');
    expect(loadRecentProjects()).toEqual([]);
    expect(loadRecentProjectTimes()).toEqual({ b: 5 });
  });

  it("matches chat projects by path or name", () => {
    touchRecentChatProject("/w/app/", 50);
    touchRecentChatProject("/w/app", 70);
    touchRecentChatProject("tool", 90);
    expect(recentChatProjectTime({ path: "/w/app", name: "app" })).toBe(70);
    expect(recentChatProjectTime({ path: "/x", name: "tool" })).toBe(90);
    expect(recentChatProjectTime({ path: "/x", name: "none" })).toBe(0);
  });
});
