import { describe, expect, it } from "vitest";
import type { CommitInfo, LedgerEntry, Project } from "../../api/types";
import { matchingEntry, projectEntries, restoreCommand } from "./model";

const commit: CommitInfo = { hash: "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", short: "a1b2c3d", subject: "subject", author: "me", date: "2026-12-01 10:00:00 +0000" };
const entry = (id: string, versionTag: string, extra: Partial<LedgerEntry> = {}): LedgerEntry => ({ id, kind: "agent_record", timestamp: `2026-12-01T10:0${id}:00Z`, project: "p", summary: `summary ${id}`, versionTag, ...extra });

describe("version nodes", () => {
  it.each([
    ["short hash", [entry("1", "a1b2c3d")], "1"],
    ["full hash", [entry("1", commit.hash)], "1"],
    ["first of several", [entry("1", "zzz"), entry("2", "a1b2c3d"), entry("3", "a1b2c3d")], "2"],
    ["prefix is not a match", [entry("1", "a1b2c3")], undefined],
    ["unversioned never matches", [entry("1", "unversioned")], undefined],
  ])("%s", (_name, entries, id) => {
    expect(matchingEntry(entries, commit)?.id).toBe(id);
  });

  it("the page's entries are the project's, without injections, oldest first", () => {
    const project = { id: "x", name: "p", path: "/p" } as Project;
    const list = [entry("3", ""), entry("1", "", { kind: "injection" }), entry("2", "", { project: "other" }), entry("0", "")];
    expect(projectEntries(list, project).map((e) => e.id)).toEqual(["0", "3"]);
  });
});

describe("restore command", () => {
  it.each([
    ["/home/u/demo", "git -C '/home/u/demo' checkout a1b2c3d"],
    ["/home/u/it's mine", "git -C '/home/u/it'\\''s mine' checkout a1b2c3d"],
    ["/tmp/$(rm -rf x) `y` \"z\"", "git -C '/tmp/$(rm -rf x) `y` \"z\"' checkout a1b2c3d"],
  ])("%s", (path, expected) => {
    expect(restoreCommand(path, "a1b2c3d")).toBe(expected);
  });
});
