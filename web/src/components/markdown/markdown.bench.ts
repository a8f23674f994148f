// The Markdown reader on a 1 MiB reply, whole and as 4,000 growing prefixes the way a
// streamed reply arrives (with the block cache, as the view uses it).
// Run: npx vitest bench --run src/components/markdown
import { bench, describe } from "vitest";
import { MarkdownBlockCache, parseMarkdownBlocks } from "./markdown";

function reply(): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < 1 << 20; i++) {
    const block =
      i % 5 === 0
        ? `## Step ${i}\n\n`
        : i % 5 === 1
          ? "```ts\nconst x = compute(" + i + ");\nconsole.log(x);\n```\n\n"
          : i % 5 === 2
            ? `- item **${i}** with \`code\`\n- another *one*\n\n`
            : i % 5 === 3
              ? `| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n\n`
              : `A paragraph with **bold**, *em* and \`/tmp/file-${i}.md\` in it, long enough to wrap.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

const text = reply();
const step = Math.ceil(text.length / 4000);

describe("markdown", () => {
  bench("1 MiB reply, parsed whole", () => {
    parseMarkdownBlocks(text);
  });
  bench("4,000 growing prefixes through the cache", () => {
    const cache = new MarkdownBlockCache();
    for (let n = step; n < text.length + step; n += step) cache.parse(text.slice(0, n));
  });
  // One streamed frame at the end of the reply: the cache holds everything before it.
  const warm = new MarkdownBlockCache();
  warm.parse(text.slice(0, text.length - step));
  bench("the last frame of the reply", () => {
    warm.parse(text);
  });
});
