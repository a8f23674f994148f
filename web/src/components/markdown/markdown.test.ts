import { describe, expect, it } from "vitest";
import { inlinePieces, MarkdownBlockCache, parseMarkdownBlocks } from "./markdown";

describe("parseMarkdownBlocks", () => {
  it("reads each kind of block in text order", () => {
    const text = [
      "# Title",
      "para one",
      "still one",
      "",
      "***",
      "> quoted",
      "- a",
      "    2) b",
      "| h | i |",
      "|---|:--:|",
      "| 1 | 2 |",
      "```ts",
      "  const x = 1;  ",
      "```",
      "tail",
    ].join("\n");
    expect(parseMarkdownBlocks(text)).toEqual([
      { kind: "heading", level: 1, text: "Title" },
      { kind: "paragraph", text: "para one\nstill one" },
      { kind: "divider" },
      { kind: "quote", text: "quoted" },
      { kind: "list", ordered: false, index: "", text: "a", depth: 0 },
      { kind: "list", ordered: true, index: "2", text: "b", depth: 2 },
      { kind: "table", rows: [["h", "i"], ["1", "2"]] },
      { kind: "code", text: "  const x = 1;", lang: "ts" },
      { kind: "paragraph", text: "tail" },
    ]);
  });

  it("renders an unfinished fence and a lone row as they stand", () => {
    expect(parseMarkdownBlocks("```\nline 1\nline 2")).toEqual([{ kind: "code", text: "line 1\nline 2", lang: "" }]);
    expect(parseMarkdownBlocks("| a |")).toEqual([{ kind: "table", rows: [["a"]] }]);
    expect(parseMarkdownBlocks("#nospace")).toEqual([{ kind: "paragraph", text: "#nospace" }]);
  });

  it("gives the same blocks for every prefix whether cached or parsed whole", () => {
    const reply = "# Plan\n\n1. read\n2. **write**\n\n```sh\nnpm test\n```\n\n| a | b |\n|--|--|\n| 1 | 2 |\n\nDone `/tmp/x.md` now.\n";
    const cache = new MarkdownBlockCache();
    for (let n = 0; n <= reply.length; n++) {
      const prefix = reply.slice(0, n);
      expect(cache.parse(prefix)).toEqual(parseMarkdownBlocks(prefix));
    }
    // A text that does not extend the last one starts over.
    expect(cache.parse("other")).toEqual([{ kind: "paragraph", text: "other" }]);
  });
});

describe("inlinePieces", () => {
  it("finds bold, code and emphasis and leaves short marks as text", () => {
    expect(inlinePieces("a **bold** `code` *em* **x** ``")).toEqual([
      { kind: "text", text: "a " },
      { kind: "strong", text: "bold" },
      { kind: "text", text: " " },
      { kind: "code", text: "code" },
      { kind: "text", text: " " },
      { kind: "em", text: "em" },
      { kind: "text", text: " " },
      { kind: "strong", text: "x" },
      { kind: "text", text: " ``" },
    ]);
  });
});
