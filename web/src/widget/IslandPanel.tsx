import { AppWindow, Check, ChevronUp, LoaderCircle, Paperclip, SendHorizontal } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { openDialog } from "../api/bridge";
import { api } from "../api/native";
import type { Attachment, LedgerEntry } from "../api/types";
import { AttachmentChips, AttachmentViewer } from "../attachments/AttachmentViews";
import { useAttachmentInput } from "../attachments/useAttachmentInput";
import type { Notify, ToastKind } from "../components/ToastStack";
import { formatRelativeTime } from "../lib/format";
import { useAction } from "../lib/useAsync";
import { IslandGrip } from "./IslandGrip";
import { NoteDetail, type NoteDetailRecord } from "./NoteDetail";
import { composeNoteText, composerPlaceholder, noteMeta, noteText } from "./notes";

export const FLASH_MS = 2600;

interface Flash {
  kind: ToastKind;
  text: string;
}

function useFlash(): [Flash | null, Notify] {
  const [flash, setFlash] = useState<Flash | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show: Notify = useCallback((kind, text) => {
    setFlash({ kind, text });
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setFlash(null), FLASH_MS);
  }, []);
  return [flash, show];
}

function asList(picked: string | string[] | null): string[] {
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export function IslandPanel({ notes, reload, onFold }: { notes: LedgerEntry[]; reload: () => void; onFold: () => void }) {
  const [text, setText] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [ticking, setTicking] = useState<ReadonlySet<string>>(new Set());
  const [detail, setDetail] = useState<NoteDetailRecord | null>(null);
  const [preview, setPreview] = useState<Attachment | null>(null);
  const [flash, notify] = useFlash();
  const savingRef = useRef(false);

  const input = useAttachmentInput((added) => setAttachments((list) => [...list, ...added]), notify);
  const pending = composeNoteText(text, attachments);

  const { run: choose } = useAction(() => openDialog({ multiple: true, title: "选择图片、视频或任意文件" }), notify);
  const { busy: picking, run: importPicked } = useAction(async (paths: string[]) => {
    const items = await api.importAttachments(paths);
    if (items?.length) {
      setAttachments((list) => [...list, ...items]);
      notify("ok", `已添加 ${items.length} 个附件`);
    }
  }, notify);
  const importing = input.importing || picking;
  const attach = async () => {
    const paths = asList((await choose()) ?? null);
    if (paths.length) await importPicked(paths);
  };

  const { busy: saving, run: write } = useAction(async (content: string) => {
    await api.appendNote("", "quick_note", content, attachments);
    setText("");
    setAttachments([]);
    reload();
  }, notify);
  const save = async () => {
    if (savingRef.current || importing) return;
    const content = composeNoteText(text, attachments);
    if (content === null) return;
    // A second Enter before the first save has drawn its busy state must not write the note twice.
    savingRef.current = true;
    await write(content);
    savingRef.current = false;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    void save();
  };

  const tick = async (id: string) => {
    if (ticking.has(id)) return;
    setTicking((s) => new Set(s).add(id));
    try {
      await api.setNoteStatus(id, true);
      await api.deleteEntry(id);
    } catch {
      /* a failed tick only reloads */
    } finally {
      setTicking((s) => {
        const next = new Set(s);
        next.delete(id);
        return next;
      });
      reload();
    }
  };

  const openDetail = (note: LedgerEntry) =>
    setDetail({
      title: "速记详情",
      text: noteText(note),
      time: formatRelativeTime(note.timestamp),
      noteId: note.id,
      attachments: note.attachments ?? [],
    });

  return (
    <div className="island-panel">
      <div className="island-panel-head">
        <span className="island-brand" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        <span className="island-panel-title">速记</span>
        <span className="island-grow" />
        <button className="island-icon-btn" data-tip="打开工作台" aria-label="打开工作台" onClick={() => api.showMain().catch(() => {})}>
          <AppWindow size={14} />
        </button>
        <button className="island-icon-btn" data-tip="收起" aria-label="收起" onClick={onFold}>
          <ChevronUp size={15} />
        </button>
      </div>

      <div className={`island-input-row${input.dragging ? " dragging" : ""}`}>
        <input
          className="island-input"
          value={text}
          placeholder={composerPlaceholder(attachments.length)}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={input.onPaste}
          onDragOver={input.onDragOver}
          onDragLeave={input.onDragLeave}
          onDrop={input.onDrop}
        />
        <button
          className="island-attach"
          data-tip="添加附件（也可以直接 Ctrl+V 粘贴图片、文件路径或拖入）"
          aria-label="添加附件"
          disabled={picking}
          onClick={attach}
        >
          <Paperclip size={15} />
        </button>
        <button className="island-send" data-tip="保存" aria-label="保存" disabled={saving || importing || pending === null} onClick={save}>
          {saving ? <LoaderCircle size={15} className="spin" /> : <SendHorizontal size={15} />}
        </button>
      </div>

      {attachments.length > 0 && (
        <div className="island-attachments">
          <AttachmentChips
            items={attachments}
            onPreview={setPreview}
            onRemove={(i) => setAttachments((list) => list.filter((_, j) => j !== i))}
          />
        </div>
      )}

      <div className={`island-flash${importing ? "" : flash ? " " + flash.kind : ""}`} role="status">
        {importing ? "正在导入附件…" : (flash?.text ?? "")}
      </div>

      {notes.length ? (
        <ul className="island-list island-list-fill">
          {notes.map((note) => (
            <li key={note.id} className="island-note">
              <button
                className="island-check"
                data-tip="标记完成"
                aria-label="标记完成"
                disabled={ticking.has(note.id)}
                onClick={() => void tick(note.id)}
              >
                <Check size={11} />
              </button>
              <button className="island-note-body" onClick={() => openDetail(note)}>
                <span className="island-note-text">{noteText(note)}</span>
                <span className="island-note-time">{noteMeta(note)}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <div className="island-empty island-list-fill">还没有速记</div>
      )}

      <IslandGrip onFold={onFold} />

      {detail && <NoteDetail record={detail} onClose={() => setDetail(null)} onSaved={reload} />}
      <AttachmentViewer item={preview} onClose={() => setPreview(null)} />
    </div>
  );
}
