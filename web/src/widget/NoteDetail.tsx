import { useEffect, useRef, useState } from "react";
import { api } from "../api/native";
import type { Attachment } from "../api/types";
import { AttachmentChips, AttachmentViewer } from "../attachments/AttachmentViews";
import { Modal } from "../components/Modal";
import { copyText } from "../lib/copy";

export interface NoteDetailRecord {
  title: string;
  text: string;
  time: string;
  noteId: string;
  attachments: Attachment[];
}

// One note opened for reading, copying or editing its text. Copy and edit failures
// stay silent: the widget has no room for more than its flash line.
export function NoteDetail({ record, onClose, onSaved }: { record: NoteDetailRecord; onClose: () => void; onSaved: () => void }) {
  const [text, setText] = useState(record.text);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(record.text);
  const [saving, setSaving] = useState(false);
  const [copied, setCopied] = useState(false);
  const [preview, setPreview] = useState<Attachment | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const copy = async () => {
    if (!(await copyText(text))) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), 1600);
  };
  const toggleEdit = () => {
    if (!editing) setDraft(text);
    setEditing(!editing);
  };
  const save = async () => {
    const next = draft.trim();
    if (!next || saving) return;
    setSaving(true);
    try {
      await api.updateNote(record.noteId, next);
      setText(next);
      setEditing(false);
      onSaved();
    } catch {
      /* the editor stays open with the draft */
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      title={record.title}
      wide
      onClose={onClose}
      modalClass="island-modal"
      footer={
        <>
          <button className="btn ghost" onClick={copy}>
            {copied ? "已复制" : "复制"}
          </button>
          <button className="btn" onClick={toggleEdit}>
            {editing ? "取消编辑" : "编辑"}
          </button>
          {editing && (
            <button className="btn primary" disabled={saving || draft.trim() === ""} onClick={save}>
              保存
            </button>
          )}
        </>
      }
    >
      <div className="island-detail-time">{record.time}</div>
      {editing ? (
        <textarea className="textarea" rows={6} value={draft} autoFocus onChange={(e) => setDraft(e.target.value)} />
      ) : (
        <div className="island-detail">{text}</div>
      )}
      {record.attachments.length > 0 && (
        <div className="island-detail-attachments">
          <AttachmentChips items={record.attachments} onPreview={setPreview} />
        </div>
      )}
      <AttachmentViewer item={preview} onClose={() => setPreview(null)} />
    </Modal>
  );
}
