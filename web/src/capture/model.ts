import type { Attachment } from "../api/types";

export type CaptureKind = "quick_note" | "todo" | "instruction";

/** A project instruction names its attachments by their stored paths. */
export function captureText(content: string, attachments: Attachment[]): string {
  if (!attachments.length) return content;
  return `${content}\n\n附件：\n${attachments.map((a) => `- ${a.path}`).join("\n")}`;
}
