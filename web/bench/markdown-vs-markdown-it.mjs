// The reply Markdown reader beside markdown-it on the same generated 1 MiB reply:
//   1. the whole reply parsed once (blocks and their inline pieces; markdown-it's token
//      stream, inline included);
//   2. the reply as 4,000 growing prefixes, the way a streamed reply reaches the view
//      (ours through the block cache, reading inline pieces only for blocks that changed,
//      as the memoised view renders them; markdown-it has no incremental mode and parses
//      each prefix whole);
//   3. the frame of the largest prefix (the whole reply) on a warm cache, and the slowest
//      frame of the stream.
// Each figure is the median of three runs (markdown-it's growing prefixes: one run). Goals: ours within 1.5x of markdown-it on 1 and
// 2, and the largest prefix within 8 ms.
// Run: node web/bench/markdown-vs-markdown-it.mjs (make bench runs it).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import MarkdownIt from "markdown-it";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
const source = readFileSync(join(here, "..", "src", "components", "markdown", "markdown.ts"), "utf8");
const dir = mkdtempSync(join(tmpdir(), "palimar-md-bench-"));
let md;
try {
  const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  writeFileSync(join(dir, "markdown.mjs"), js);
  md = await import(pathToFileURL(join(dir, "markdown.mjs")).href);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
const { MarkdownBlockCache, inlinePieces, parseMarkdownBlocks } = md;

function reply() {
  const parts = [];
  let size = 0;
  for (let i = 0; size < 1 << 20; i++) {
    const block =
      i % 6 === 0
        ? `## Step ${i}\n\n`
        : i % 6 === 1
          ? "```ts\nconst x = compute(" + i + ");\nconsole.log(x);\n```\n\n"
          : i % 6 === 2
            ? `- item **${i}** with \`code\`\n  - nested *one*\n1. first\n2. second\n\n`
            : i % 6 === 3
              ? `| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n\n`
              : i % 6 === 4
                ? `> quoted line ${i}\n\n`
                : `A paragraph with **bold**, *em* and \`/tmp/file-${i}.md\` in it,\nlong enough to wrap over two lines.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join("").slice(0, 1 << 20);
}

function blockTexts(b) {
  if (b.kind === "table") return b.rows.flat();
  if (b.kind === "divider" || b.kind === "code") return [];
  return [b.text];
}

function inlineAll(blocks) {
  let n = 0;
  for (const b of blocks) for (const t of blockTexts(b)) n += inlinePieces(t).length;
  return n;
}

const text = reply();
const FRAMES = 4000;
const prefixes = [];
for (let k = 1; k <= FRAMES; k++) prefixes.push(text.slice(0, Math.round((text.length * k) / FRAMES)));
const mdit = new MarkdownIt();

const time = (fn) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};

function oursStream() {
  const cache = new MarkdownBlockCache();
  let prev = [];
  let slowest = 0;
  let last = 0;
  const total = time(() => {
    for (const p of prefixes) {
      const frame = time(() => {
        const blocks = cache.parse(p);
        for (let i = 0; i < blocks.length; i++) {
          if (blocks[i] !== prev[i]) for (const t of blockTexts(blocks[i])) inlinePieces(t);
        }
        prev = blocks;
      });
      slowest = Math.max(slowest, frame);
      last = frame;
    }
  });
  return { total, slowest, last };
}

function mditStream() {
  return time(() => {
    for (const p of prefixes) mdit.parse(p, {});
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = { oursWhole: [], mditWhole: [], oursStream: [], mditStream: [], last: [], slowest: [] };
// One warm-up pass so both sides run optimised code.
inlineAll(parseMarkdownBlocks(text));
mdit.parse(text, {});
for (let r = 0; r < 3; r++) {
  runs.oursWhole.push(time(() => inlineAll(parseMarkdownBlocks(text))));
  runs.mditWhole.push(time(() => mdit.parse(text, {})));
  const s = oursStream();
  runs.oursStream.push(s.total);
  runs.last.push(s.last);
  runs.slowest.push(s.slowest);
  // markdown-it reads every prefix whole (about 2 GiB in all, minutes a pass), far behind
  // ours: one pass of it is enough to compare against.
  if (r === 0) runs.mditStream.push(mditStream());
  console.error(`run ${r + 1} of 3 done`);
}

const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
const ok = (pass) => (pass ? "ok" : "MISSED");
console.log(`Markdown reply reader vs markdown-it (${(text.length / 1048576).toFixed(2)} MiB, ${prefixes.length} prefixes, median of 3; markdown-it's prefixes one run)`);
console.log(`  whole reply      ours ${fmt(m.oursWhole)}   markdown-it ${fmt(m.mditWhole)}   ${ratio(m.oursWhole, m.mditWhole)}  goal <= 1.50x  ${ok(m.oursWhole <= 1.5 * m.mditWhole)}`);
console.log(`  growing prefixes ours ${fmt(m.oursStream)}   markdown-it ${fmt(m.mditStream)}   ${ratio(m.oursStream, m.mditStream)}  goal <= 1.50x  ${ok(m.oursStream <= 1.5 * m.mditStream)}`);
console.log(`  largest prefix   ours ${fmt(m.last)} (slowest frame ${fmt(m.slowest)})   goal <= 8 ms  ${ok(m.last <= 8)}`);
