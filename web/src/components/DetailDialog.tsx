import { useCallback, useEffect, useState } from "react";
import { api } from "../api/native";
import type { Attachment } from "../api/types";
import { EntryAttachmentsEditor } from "../attachments/AttachmentViews";
import { useAttachmentInput } from "../attachments/useAttachmentInput";
import { copyText } from "../lib/copy";
import { useAction } from "../lib/useAsync";
import { Modal } from "./Modal";
import type { Notify } from "./ToastStack";

export interface DetailRecord {
  title: string;
  text: string;
  kind?: string;
  id?: string;
}

const INTERACTIVE = "button, a, input, textarea, select";

export function DetailDialog() {
  const [record, setRecord] = useState<DetailRecord | null>(null);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState("");
  const [copied, setCopied] = useState(false);
  const [attachments, setAttachments] = useState<Attachment[]>([]);

  const open = useCallback((r: DetailRecord) => {
    setRecord(r);
    setDraft(r.text);
    setEditing(false);
    setError("");
    setAttachments([]);
  }, []);

  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (!target?.closest) return;
      const el = target.closest("[data-expandable]");
      if (!el) return;
      const hit = target.closest(INTERACTIVE);
      if (hit && el.contains(hit)) return;
      const text = (el.getAttribute("data-expandable-text") ?? el.textContent ?? "").trim();
      if (!text) return;
      open({
        title: el.getAttribute("data-expandable-title") || "详情",
        text,
        kind: el.getAttribute("data-entry-kind") ?? undefined,
        id: el.getAttribute("data-entry-id") ?? undefined,
      });
    };
    const onOpen = (e: Event) => {
      const d = (e as CustomEvent).detail as DetailRecord | undefined;
      if (d && d.text) open({ title: d.title || "详情", text: d.text, kind: d.kind, id: d.id });
    };
    document.addEventListener("click", onClick);
    window.addEventListener("palimar:open-detail", onOpen);
    return () => {
      document.removeEventListener("click", onClick);
      window.removeEventListener("palimar:open-detail", onOpen);
    };
  }, [open]);

  const inlineNotify: Notify = useCallback((kind, message) => {
    if (kind === "error") setError(message);
  }, []);

  const entryId = record?.id ?? "";
  // The dialog shows failures in itself, not as toasts.
  const { run: addFiles } = useAction(async (id: string, keep: Attachment[], added: Attachment[]) => {
    setAttachments(
      await api.updateEntryAttachments(
        id,
        keep.map((a) => a.path),
        added.map((a) => a.path),
      ),
    );
  }, inlineNotify);
  const { busy: saving, run: saveText } = useAction(async (r: DetailRecord & { kind: string; id: string }, text: string) => {
    if (r.kind === "todo") await api.editTodoContent(r.id, text);
    else await api.updateNote(r.id, text);
    window.dispatchEvent(new Event("palimar:refresh"));
    setRecord({ ...r, text });
    setEditing(false);
    setError("");
  }, inlineNotify);
  const input = useAttachmentInput(
    (added) => {
      if (entryId) void addFiles(entryId, attachments, added);
    },
    inlineNotify,
  );

  if (!record) return null;
  const editable = !!(record.kind && record.id);
  const close = () => setRecord(null);

  const startEdit = async () => {
    if (editing) {
      setEditing(false);
      return;
    }
    setDraft(record.text);
    setError("");
    setEditing(true);
    try {
      setAttachments(await api.entryAttachments(record.id!));
    } catch {
      setAttachments([]);
    }
  };
  const save = async () => {
    const text = draft.trim();
    if (!text || !record.kind || !record.id) return;
    await saveText({ ...record, kind: record.kind, id: record.id }, text);
  };
  const copy = async () => {
    if (await copyText(record.text)) {
      setCopied(true);
      setTimeout(() => setCopied(false), 1600);
    } else setError("复制失败，请手动选中文本复制");
  };

  return (
    <Modal
      title={record.title}
      onClose={close}
      footer={
        <>
          <button className="btn ghost" onClick={copy}>
            {copied ? "已复制" : "复制"}
          </button>
          {editable && (
            <button className="btn" onClick={startEdit}>
              {editing ? "取消编辑" : "编辑"}
            </button>
          )}
          {editable && editing && (
            <button className="btn primary" disabled={saving || draft.trim() === ""} onClick={save}>
              {saving ? "保存中…" : "保存"}
            </button>
          )}
        </>
      }
    >
      {editing ? (
        <>
          <textarea
            className="textarea"
            rows={10}
            value={draft}
            placeholder="可粘贴截图、文件或本地路径，会自动加到附件里"
            onChange={(e) => setDraft(e.target.value)}
            onPaste={input.onPaste}
          />
          <EntryAttachmentsEditor entryId={record.id!} initial={attachments} notify={inlineNotify} onChange={setAttachments} />
        </>
      ) : (
        <div className="detail-text">{record.text}</div>
      )}
      {error && <div className="detail-error">{error}</div>}
    </Modal>
  );
}
