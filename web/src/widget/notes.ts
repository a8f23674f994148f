// What the widget shows of the ledger: the quick notes still open, and the texts
// written for them. Pure functions over snapshot entries.

import type { Attachment, LedgerEntry } from "../api/types";
import { formatRelativeTime } from "../lib/format";

export const MAX_OPEN_NOTES = 30;

/** Ids of notes whose latest status update says done; later updates override earlier ones. */
function doneNoteIds(entries: LedgerEntry[]): Set<string> {
  const last = new Map<string, string>();
  for (const e of entries) {
    if (e.kind === "note_update" && typeof e.todoId === "string") last.set(e.todoId, e.status ?? "");
  }
  const done = new Set<string>();
  for (const [id, status] of last) if (status === "done") done.add(id);
  return done;
}

/** Quick notes not marked done, newest first by their timestamp text, at most 30. */
export function openNotes(entries: LedgerEntry[] | undefined): LedgerEntry[] {
  const list = entries ?? [];
  const done = doneNoteIds(list);
  const stamp = (e: LedgerEntry) => (typeof e.timestamp === "string" ? e.timestamp : "");
  return list
    .filter((e) => e.kind === "quick_note" && !done.has(e.id))
    .sort((a, b) => {
      const x = stamp(a);
      const y = stamp(b);
      return x < y ? 1 : x > y ? -1 : 0;
    })
    .slice(0, MAX_OPEN_NOTES);
}

export function noteText(note: LedgerEntry): string {
  return note.summary || note.message || note.content || "速记";
}

/** The text a save writes: the trimmed input, else a name for the attachments; null when there is nothing to save. */
export function composeNoteText(input: string, attachments: Attachment[]): string | null {
  const text = input.trim();
  if (text) return text;
  if (attachments.length === 1) return attachments[0].name;
  if (attachments.length > 1) return "附件：" + attachments.map((a) => a.name).join("、");
  return null;
}

export function stripTitle(openCount: number): string {
  return openCount > 0 ? `展开速记（${openCount} 条未完成）` : "展开速记";
}

export function composerPlaceholder(attachmentCount: number): string {
  return attachmentCount > 0 ? "补充说明（可选）…" : "记一条，可 Ctrl+V 粘贴图片/文件…";
}

/** The line under a note: its relative time and, with attachments, how many. */
export function noteMeta(note: LedgerEntry, now = Date.now()): string {
  const time = formatRelativeTime(note.timestamp, now);
  const n = note.attachments?.length ?? 0;
  return n > 0 ? `${time} · ${n} 个附件` : time;
}
