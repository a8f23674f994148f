// A small line-based Markdown reader for agents' replies, safe on text that is still
// streaming: it only ever yields blocks and inline pieces of plain text (rendered as
// React elements, never as markup), and an unfinished fence or table renders as far as
// it has arrived.

export type MarkdownBlock =
  | { kind: "heading"; level: number; text: string }
  | { kind: "divider" }
  | { kind: "code"; text: string; lang: string }
  | { kind: "quote"; text: string }
  | { kind: "table"; rows: string[][] }
  | { kind: "list"; ordered: boolean; index: string; text: string; depth: number }
  | { kind: "paragraph"; text: string };

export type InlinePiece =
  | { kind: "text"; text: string }
  | { kind: "strong"; text: string }
  | { kind: "code"; text: string }
  | { kind: "em"; text: string };

interface ParseResult {
  blocks: MarkdownBlock[];
  // Offset just after the last line break where no fence, table or paragraph was open,
  // and how many blocks came before it: everything up to there is final.
  stableEnd: number;
  stableCount: number;
}

const separatorCell = /^:?-{2,}:?$/;

function parse(text: string): ParseResult {
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] = [];
  let table: string[][] = [];
  let code: string[] | null = null;
  let lang = "";
  let stableEnd = 0;
  let stableCount = 0;

  const flushParagraph = () => {
    const joined = paragraph.join("\n").trim();
    if (joined) blocks.push({ kind: "paragraph", text: joined });
    paragraph = [];
  };
  const flushTable = () => {
    const rows = table.filter((r) => !r.every((c) => separatorCell.test(c)));
    if (rows.length) blocks.push({ kind: "table", rows });
    table = [];
  };

  let offset = 0;
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const rawLine = lines[i];
    const lineEnd = offset + rawLine.length + 1;
    const line = rawLine.replace(/\s+$/, "");
    if (line.trimStart().startsWith("```")) {
      if (code === null) {
        flushParagraph();
        flushTable();
        code = [];
        lang = line.trimStart().slice(3).trim();
      } else {
        blocks.push({ kind: "code", text: code.join("\n").replace(/\s+$/, ""), lang });
        code = null;
      }
    } else if (code !== null) {
      code.push(rawLine);
    } else {
      const t = line.trim();
      if (t.length >= 2 && t.startsWith("|") && t.endsWith("|")) {
        flushParagraph();
        table.push(t.slice(1, -1).split("|").map((c) => c.trim()));
      } else {
        flushTable();
        let m: RegExpExecArray | null;
        if (t === "") {
          flushParagraph();
        } else if ((m = /^(#{1,6})\s+(.*)$/.exec(line))) {
          flushParagraph();
          blocks.push({ kind: "heading", level: m[1].length, text: m[2].trim() });
        } else if (/^\s*([-*_])(?:\s*\1){2,}\s*$/.test(line)) {
          flushParagraph();
          blocks.push({ kind: "divider" });
        } else if ((m = /^\s*> ?(.*)$/.exec(line))) {
          flushParagraph();
          blocks.push({ kind: "quote", text: m[1].trim() });
        } else if ((m = /^(\s*)([-*+•]|\d+[.)])\s+(.*)$/.exec(line))) {
          flushParagraph();
          const ordered = /\d/.test(m[2]);
          blocks.push({
            kind: "list",
            ordered,
            index: ordered ? m[2].slice(0, -1) : "",
            text: m[3].trim(),
            depth: Math.min(3, Math.floor(m[1].length / 2)),
          });
        } else {
          paragraph.push(line);
        }
      }
    }
    // A line that ends in a break and leaves nothing open: the blocks so far are final.
    if (i < lines.length - 1 && code === null && table.length === 0 && paragraph.length === 0) {
      stableEnd = lineEnd;
      stableCount = blocks.length;
    }
    offset = lineEnd;
  }
  if (code !== null) blocks.push({ kind: "code", text: code.join("\n"), lang });
  flushTable();
  flushParagraph();
  return { blocks, stableEnd, stableCount };
}

export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  return parse(text).blocks;
}

/**
 * Parses a text that usually grows at its end (a streamed reply): the final blocks of the
 * previous text are kept when the new text extends it, so each frame reads only the tail.
 */
export class MarkdownBlockCache {
  private stableText = "";
  private stableBlocks: MarkdownBlock[] = [];

  parse(text: string): MarkdownBlock[] {
    // Equality of a slice is a plain compare; startsWith on long strings is many times
    // slower and would cost a whole frame near the end of a long reply.
    const keeps =
      this.stableText.length > 0 &&
      text.length >= this.stableText.length &&
      text.slice(0, this.stableText.length) === this.stableText;
    if (!keeps) {
      this.stableText = "";
      this.stableBlocks = [];
    }
    const base = this.stableText.length;
    const tail = parse(text.slice(base));
    const blocks = this.stableBlocks.concat(tail.blocks);
    if (tail.stableEnd > 0) {
      this.stableBlocks = this.stableBlocks.concat(tail.blocks.slice(0, tail.stableCount));
      this.stableText = text.slice(0, base + tail.stableEnd);
    }
    return blocks;
  }
}

const inlinePattern = /\*\*([^*]+)\*\*|`([^`]+)`|\*([^*\n]+)\*/g;

export function inlinePieces(text: string): InlinePiece[] {
  const out: InlinePiece[] = [];
  let last = 0;
  const push = (piece: InlinePiece) => {
    const prev = out[out.length - 1];
    if (piece.kind === "text" && prev?.kind === "text") prev.text += piece.text;
    else out.push(piece);
  };
  for (const m of text.matchAll(inlinePattern)) {
    const at = m.index ?? 0;
    if (at > last) push({ kind: "text", text: text.slice(last, at) });
    const whole = m[0];
    if (m[1] !== undefined && whole.length > 4) push({ kind: "strong", text: m[1] });
    else if (m[2] !== undefined && whole.length > 2) push({ kind: "code", text: m[2] });
    else if (m[3] !== undefined && whole.length > 2) push({ kind: "em", text: m[3] });
    else push({ kind: "text", text: whole });
    last = at + whole.length;
  }
  if (last < text.length) push({ kind: "text", text: text.slice(last) });
  return out;
}
