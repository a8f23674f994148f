import { describe, expect, it } from "vitest";
import type { Attachment, LedgerEntry } from "../api/types";
import { composeNoteText, composerPlaceholder, noteMeta, noteText, openNotes, stripTitle } from "./notes";
import { partly } from "../test/partly";

const note = (id: string, timestamp: string, extra: Partial<LedgerEntry> = {}): LedgerEntry => ({ id, kind: "quick_note", timestamp, summary: id, ...extra });
const update = (todoId: string, status: string): LedgerEntry => ({ id: `u-${todoId}-${status}`, kind: "note_update", timestamp: "", todoId, status });
const file = (name: string): Attachment => ({ name, path: `/store/${name}` });

describe("openNotes", () => {
  it("lists quick notes newest first by timestamp text, missing timestamps last", () => {
    const entries = [
      note("a", "2026-01-01T09:00:00+08:00"),
      { id: "r", kind: "agent_record", timestamp: "2026-01-03T00:00:00+08:00" },
      note("b", "2026-01-02T09:00:00+08:00"),
      partly<LedgerEntry>({ id: "c", kind: "quick_note" }),
    ];
    expect(openNotes(entries).map((e) => e.id)).toEqual(["b", "a", "c"]);
    expect(openNotes(undefined)).toEqual([]);
  });

  it("follows the last status update of each note in list order", () => {
    const entries = [
      note("done", "2026-01-01"),
      note("reopened", "2026-01-02"),
      note("other", "2026-01-03"),
      update("done", "open"),
      update("done", "done"),
      update("reopened", "done"),
      update("reopened", "open"),
      update("other", "doing"),
    ];
    expect(openNotes(entries).map((e) => e.id)).toEqual(["other", "reopened"]);
  });

  it("keeps at most 30 notes, the newest", () => {
    const entries = Array.from({ length: 31 }, (_, i) => note(`n${i}`, `2026-01-01T00:00:${String(i).padStart(2, "0")}`));
    const listed = openNotes(entries);
    expect(listed).toHaveLength(30);
    expect(listed[0].id).toBe("n30");
    expect(listed.some((e) => e.id === "n0")).toBe(false);
    expect(stripTitle(listed.length)).toBe("展开速记（30 条未完成）");
    expect(stripTitle(0)).toBe("展开速记");
  });
});

describe("note texts", () => {
  it.each([
    [{ summary: "摘要", message: "消息", content: "内容" }, "摘要"],
    [{ summary: "", message: "消息", content: "内容" }, "消息"],
    [{ content: "内容" }, "内容"],
    [{}, "速记"],
  ])("noteText of %o is %s", (fields, expected) => {
    expect(noteText({ id: "x", kind: "quick_note", timestamp: "", ...fields })).toBe(expected);
  });

  it.each([
    ["  买牛奶 ", [], "买牛奶"],
    ["", [file("a.png")], "a.png"],
    ["   ", [file("a.png"), file("b.pdf")], "附件：a.png、b.pdf"],
    ["看图", [file("a.png"), file("b.pdf")], "看图"],
    ["  ", [], null],
  ] as const)("composeNoteText(%j) is %j", (input, attachments, expected) => {
    expect(composeNoteText(input, [...attachments])).toBe(expected);
  });

  it("describes a note's time and attachments", () => {
    const now = Date.parse("2026-01-01T10:00:00Z");
    expect(noteMeta(note("a", "2026-01-01T09:55:00Z"), now)).toBe("5 分钟前");
    expect(noteMeta(note("a", "2026-01-01T07:00:00Z", { attachments: [file("a"), file("b")] }), now)).toBe("3 小时前 · 2 个附件");
    expect(composerPlaceholder(0)).toBe("记一条，可 Ctrl+V 粘贴图片/文件…");
    expect(composerPlaceholder(1)).toBe("补充说明（可选）…");
  });
});
