// Page-wide table of attachment drop zones. Files dropped on the window arrive as
// native drop events with a pointer position; the shell asks this table which zone
// lies under that point.

import type { Attachment } from "../api/types";

export type DropSink = (attachments: Attachment[], paths: string[]) => void;
interface Registration {
  sink: DropSink;
  rawPaths: boolean;
}

const zones = new Map<string, Registration>();

export const DropZoneRegistry = {
  register(name: string, sink: DropSink, rawPaths = false): () => void {
    const reg: Registration = { sink, rawPaths };
    zones.set(name, reg);
    // Only remove our own registration: a re-rendered editor may already have replaced it.
    return () => {
      if (zones.get(name) === reg) zones.delete(name);
    };
  },
  findAt(x: number, y: number, doc: Document = document): (Registration & { name: string }) | null {
    const el = doc.elementFromPoint?.(x, y);
    const zone = el?.closest?.("[data-attach-zone]");
    const name = zone?.getAttribute("data-attach-zone");
    if (!name) return null;
    const reg = zones.get(name);
    return reg ? { ...reg, name } : null;
  },
  get(name: string) {
    return zones.get(name) ?? null;
  },
  zoneAttribute(name?: string): Record<string, string> {
    return name ? { "data-attach-zone": name } : {};
  },
};

// Whether this page takes the window's native drop event (the main window's shell does;
// the widget does not): only then are the page's own file drops left to it.
let nativeDropTakers = 0;
export const NativeDropTaker = {
  take(): () => void {
    nativeDropTakers += 1;
    let released = false;
    return () => {
      if (!released) nativeDropTakers -= 1;
      released = true;
    };
  },
  active(): boolean {
    return nativeDropTakers > 0;
  },
};

export function appendAttachmentLinks(text: string, attachments: Attachment[]): string {
  if (!attachments.length) return text;
  const block = ["附件：", ...attachments.map((a) => (a.kind === "image" ? `![${a.name}](${a.path})` : `[${a.name}](${a.path})`))].join("\n");
  return text.trim() === "" ? block : `${text.replace(/\s+$/, "")}\n\n${block}`;
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("读取文件失败"));
    reader.readAsDataURL(file);
  });
}
