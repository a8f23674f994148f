// A reply rendered from its Markdown blocks. Every piece of the text becomes a React
// text node or element; nothing is ever inserted as markup, so whatever an agent or a
// session log holds is shown as written.
import { memo, useMemo, useState, type ReactNode } from "react";
import { api } from "../../api/native";
import { hasKnownFileExtension, looksLikeAbsolutePath, parentDirectory } from "../../lib/paths";
import { inlinePieces, MarkdownBlockCache, type MarkdownBlock } from "./markdown";

export function renderInlineMarkdown(text: string): ReactNode[] {
  return inlinePieces(text).map((p, i) => {
    switch (p.kind) {
      case "strong":
        return <strong key={i}>{p.text}</strong>;
      case "em":
        return <em key={i}>{p.text}</em>;
      case "code":
        if (looksLikeAbsolutePath(p.text)) {
          const path = p.text.trim();
          const target = hasKnownFileExtension(path) ? parentDirectory(path) : path;
          return (
            <code
              key={i}
              className="md-inline-code md-path"
              data-tip="单击打开所在文件夹"
              onClick={() => void api.openPath(target).catch(() => {})}
            >
              {p.text}
            </code>
          );
        }
        return (
          <code key={i} className="md-inline-code">
            {p.text}
          </code>
        );
      default:
        return <span key={i}>{p.text}</span>;
    }
  });
}

function Block({ block }: { block: MarkdownBlock }) {
  switch (block.kind) {
    case "heading": {
      const Tag = `h${Math.min(6, block.level + 2)}` as "h3";
      return <Tag className={`md-heading md-h${block.level}`}>{renderInlineMarkdown(block.text)}</Tag>;
    }
    case "divider":
      return <hr className="md-hr" />;
    case "code":
      return <pre className="md-code">{block.text || " "}</pre>;
    case "quote":
      return <blockquote className="md-quote">{renderInlineMarkdown(block.text)}</blockquote>;
    case "table":
      return (
        <div className="md-table-wrap">
          <table className="md-table">
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, c) =>
                    r === 0 ? <th key={c}>{renderInlineMarkdown(cell)}</th> : <td key={c}>{renderInlineMarkdown(cell)}</td>,
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case "list": {
      const style = { marginLeft: block.depth * 14 };
      const item = <li>{renderInlineMarkdown(block.text)}</li>;
      if (block.ordered) {
        const start = Number.parseInt(block.index, 10);
        return (
          <ol className="md-list" style={style} start={Number.isFinite(start) ? start : 1}>
            {item}
          </ol>
        );
      }
      return (
        <ul className="md-list" style={style}>
          {item}
        </ul>
      );
    }
    default:
      return <p className="md-paragraph">{renderInlineMarkdown(block.text)}</p>;
  }
}

const MemoBlock = memo(Block);

export const MarkdownView = memo(function MarkdownView({ text }: { text: string }) {
  // One cache per view: a streamed reply grows at its end, so only its tail is read again.
  const [cache] = useState(() => new MarkdownBlockCache());
  const blocks = useMemo(() => cache.parse(text), [cache, text]);
  return (
    <div className="md">
      {blocks.map((b, i) => (
        <MemoBlock key={i} block={b} />
      ))}
    </div>
  );
});
