import { FileIcon, FolderOpen, ExternalLink, ImageIcon, Paperclip, Video, X } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { localFileUrl, openDialog } from "../api/bridge";
import { api } from "../api/native";
import type { Attachment } from "../api/types";
import type { Notify } from "../components/ToastStack";
import { copyText } from "../lib/copy";
import { parentDirectory } from "../lib/paths";
import { useAction } from "../lib/useAsync";

export function AttachmentKindIcon({ kind, size = 14 }: { kind?: string; size?: number }) {
  if (kind === "image") return <ImageIcon size={size} />;
  if (kind === "video") return <Video size={size} />;
  return <FileIcon size={size} />;
}

export function AttachmentChips({
  items,
  onRemove,
  onPreview,
}: {
  items: Attachment[];
  onRemove?: (index: number) => void;
  onPreview?: (item: Attachment) => void;
}) {
  if (!items.length) return null;
  const onKey = (e: KeyboardEvent, a: Attachment) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onPreview?.(a);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c") {
      e.preventDefault();
      void copyText(a.path);
    }
  };
  return (
    <div className="attachment-chips">
      {items.map((a, i) => (
        <div
          key={`${a.path}-${i}`}
          className={`attachment-chip ${a.kind ?? "file"}`}
          data-tip={`${a.name} · 点击预览，Ctrl+C 复制路径`}
          role="button"
          tabIndex={0}
          onClick={() => onPreview?.(a)}
          onKeyDown={(e) => onKey(e, a)}
        >
          <AttachmentKindIcon kind={a.kind} />
          <span>{a.name}</span>
          {onRemove && (
            <button
              className="icon-btn"
              aria-label="移除附件" data-tip="移除附件"
              onClick={(e) => {
                e.stopPropagation();
                onRemove(i);
              }}
            >
              <X size={12} />
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

export const pickerFilters = [
  { name: "图片与视频", extensions: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "heic", "mp4", "webm", "mov", "mkv", "avi", "m4v"] },
  { name: "文档与文本", extensions: ["pdf", "md", "txt", "json", "csv", "toml", "yaml", "yml", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "rtf", "log"] },
  { name: "所有文件", extensions: ["*"] },
];

function asList(picked: string | string[] | null): string[] {
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export function AttachmentPickButton({
  onPicked,
  notify,
  disabled,
  label = "附件",
}: {
  onPicked: (items: Attachment[]) => void;
  notify: Notify;
  disabled?: boolean;
  label?: string;
}) {
  const { run: choose } = useAction(() => openDialog({ multiple: true, title: "选择图片、视频或任意文件（PDF、Word、Markdown 等）", filters: pickerFilters }), notify);
  // Busy only while the chosen files are copied in, not while the chooser is open.
  const { busy, run: importPicked } = useAction(async (paths: string[]) => {
    const items = await api.importAttachments(paths);
    onPicked(items);
    notify("ok", `已添加 ${items.length} 个附件`);
  }, notify);
  const pick = async () => {
    const paths = asList((await choose()) ?? null);
    if (paths.length) await importPicked(paths);
  };
  return (
    <button
      className="btn ghost sm attachment-pick"
      data-tip="添加图片、视频或任意文件（PDF、Word、Markdown 等）"
      disabled={disabled || busy}
      onClick={pick}
    >
      <Paperclip size={13} />
      {busy ? "导入中…" : label}
    </button>
  );
}

export function AttachmentViewer({ item, onClose }: { item: Attachment | null; onClose: () => void }) {
  useEffect(() => {
    if (!item) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [item, onClose]);
  if (!item) return null;
  const kindWord = item.kind === "image" ? "图片" : item.kind === "video" ? "视频" : "文件";
  const src = localFileUrl(item.path);
  return (
    <div className="attachment-viewer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="attachment-viewer-head">
        <span className="name">{item.name}</span>
        <span className="muted">
          {kindWord} · {Math.round((item.size ?? 0) / 1024)} KB
        </span>
        <span style={{ flex: 1 }} />
        <button className="btn sm" onClick={() => void api.openPath(parentDirectory(item.path))}>
          <FolderOpen size={13} />
          所在文件夹
        </button>
        <button className="btn sm" onClick={() => void api.openFile(item.path)}>
          <ExternalLink size={13} />
          用系统打开
        </button>
        <button className="icon-btn" aria-label="关闭预览" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="attachment-viewer-body" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
        {item.kind === "image" ? (
          <img src={src} alt={item.name} />
        ) : item.kind === "video" ? (
          <video src={src} controls autoPlay />
        ) : (
          <>
            <FileIcon size={48} />
            <div>{item.name}</div>
            <div className="muted">这个类型不能内嵌预览，可以交给系统默认程序打开。</div>
            <div className="mono muted">{item.path}</div>
          </>
        )}
      </div>
    </div>
  );
}

/** `onChange` hears every list the entry was given, so a caller that also writes the
 * entry's attachments (a paste) starts from what is there now. */
export function EntryAttachmentsEditor({
  entryId,
  initial,
  notify,
  onChange,
}: {
  entryId: string;
  initial: Attachment[];
  notify: Notify;
  onChange?: (items: Attachment[]) => void;
}) {
  const [items, setItems] = useState<Attachment[]>(initial);
  const [preview, setPreview] = useState<Attachment | null>(null);
  // A new list from the caller replaces the edited one.
  const [given, setGiven] = useState(initial);
  if (given !== initial) {
    setGiven(initial);
    setItems(initial);
  }

  const { busy: saving, run: write } = useAction(async (keep: string[], add: string[]) => {
    const next = await api.updateEntryAttachments(entryId, keep, add);
    setItems(next);
    onChange?.(next);
    notify("ok", "附件已更新");
  }, notify);
  const { run: choose } = useAction(() => openDialog({ multiple: true, title: "选择要添加到这条记录的附件" }), notify);
  const addFiles = async () => {
    const paths = asList((await choose()) ?? null);
    if (!paths.length) return;
    await write(
      items.map((a) => a.path),
      paths,
    );
  };
  return (
    <div className="entry-attachments">
      <div className="entry-attachments-head">
        附件
        <button className="btn ghost sm" disabled={saving} onClick={addFiles}>
          <Paperclip size={13} />
          {saving ? "保存中…" : "添加附件"}
        </button>
      </div>
      {items.length ? (
        <AttachmentChips
          items={items}
          onPreview={setPreview}
          onRemove={(i) =>
            void write(
              items.filter((_, j) => j !== i).map((a) => a.path),
              [],
            )
          }
        />
      ) : (
        <div className="muted" style={{ fontSize: 12 }}>
          还没有附件；添加后会立即写回这条记录。
        </div>
      )}
      <AttachmentViewer item={preview} onClose={() => setPreview(null)} />
    </div>
  );
}
