import { describe, expect, it } from "vitest";
import { helpCardPosition } from "../../components/HelpTip";
import { backupKeep, contractBadge, mergeDraft, numberInput } from "./model";
import type { Snapshot } from "../../api/types";
import { partly } from "../../test/partly";

const stored = { autoAllowMaxLines: 30, splitAboveLines: 150, gatewayPort: 8787, autoCommit: false };

describe("mergeDraft", () => {
  it.each([
    ["same stored settings keep the whole draft", { ...stored, autoAllowMaxLines: 45, autoCommit: true }, [], stored, { ...stored }, { ...stored, autoAllowMaxLines: 45, autoCommit: true }],
    ["same stored settings keep even an edited key", { ...stored, splitAboveLines: 9 }, ["splitAboveLines"], stored, { ...stored }, { ...stored, splitAboveLines: 9 }],
    ["changed settings: untouched keys follow, edited ones stay", { ...stored, splitAboveLines: 9 }, ["splitAboveLines"], stored, { ...stored, splitAboveLines: 200, gatewayPort: 9000 }, { ...stored, splitAboveLines: 9, gatewayPort: 9000 }],
    ["changed settings with nothing edited: the stored copy", { ...stored, autoCommit: true }, [], stored, { ...stored, autoCommit: false, gatewayPort: 1 }, { ...stored, gatewayPort: 1 }],
    ["a key new in the stored settings arrives", { ...stored }, ["autoCommit"], stored, { ...stored, relayHost: "h" }, { ...stored, relayHost: "h" }],
  ])("%s", (_, draft, edited, previous, next, expected) => {
    expect(mergeDraft(draft, new Set(edited), previous, next)).toEqual(expected);
  });
});

describe("settings helpers", () => {
  it.each([
    ["", 0, 0],
    ["abc", 0, 0],
    ["12", 0, 12],
    ["", 8787, 8787],
    [" ", 8787, 8787],
  ])("numberInput(%j, %d) = %d", (text, fallback, expected) => expect(numberInput(text, fallback)).toBe(expected));

  it.each([
    [{ backupKeep: 0 }, 5],
    [{}, 5],
    [{ backupKeep: 3 }, 3],
  ])("backupKeep(%j) = %d", (config, expected) => expect(backupKeep(config)).toBe(expected));

  it("the contract badge counts projects with an injected file", () => {
    const p = (id: string, injected: boolean[]) => ({ id, name: id, path: id, injected: injected.map((i) => ({ injected: i })) });
    expect(contractBadge(partly<Snapshot>({ projects: [] })).text).toBe("暂无项目");
    expect(contractBadge(partly<Snapshot>({ projects: [p("a", [false])] })).text).toBe("尚未注入");
    expect(contractBadge(partly<Snapshot>({ projects: [p("a", [false, true]), p("b", []), p("c", [true])] }))).toEqual({ text: "2/3 已注入", tone: "ok" });
  });

  it.each([
    ["below the marker", { left: 100, top: 100, bottom: 116, width: 16 }, { width: 1000, height: 800 }, { left: 12, top: 124, width: 300 }],
    ["kept inside the right edge", { left: 980, top: 100, bottom: 116, width: 16 }, { width: 1000, height: 800 }, { left: 688, top: 124, width: 300 }],
    ["above when the bottom is near", { left: 500, top: 700, bottom: 716, width: 16 }, { width: 1000, height: 800 }, { left: 358, top: 572, width: 300 }],
    ["narrow window", { left: 100, top: 10, bottom: 26, width: 16 }, { width: 200, height: 800 }, { left: 12, top: 34, width: 176 }],
  ])("help card %s", (_, marker, win, expected) => expect(helpCardPosition(marker, win)).toEqual(expected));
});
