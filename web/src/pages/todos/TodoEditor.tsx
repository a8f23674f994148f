import { useState } from "react";
import { api } from "../../api/native";
import type { Attachment, Todo } from "../../api/types";
import { EntryAttachmentsEditor } from "../../attachments/AttachmentViews";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";

/** The open editor of one todo: its text, and its files written onto the todo at once. */
export function TodoEditor({ todo, busy, onSave, onCancel }: { todo: Todo; busy: boolean; onSave: (text: string) => void; onCancel: () => void }) {
  const { notify, refresh } = useShell();
  const [text, setText] = useState(todo.content);
  // The editor's current list: a paste adds to what is there now, not to what the row showed.
  const [files, setFiles] = useState<Attachment[]>(todo.attachments ?? []);
  const filesChanged = (next: Attachment[]) => {
    setFiles(next);
    void refresh();
  };
  const { run: addFiles } = useAction(async (keep: Attachment[], added: Attachment[]) => {
    filesChanged(
      await api.updateEntryAttachments(
        todo.id,
        keep.map((a) => a.path),
        added.map((a) => a.path),
      ),
    );
  }, notify);
  const pasted = useAttachmentInput((added) => {
    if (added.length) void addFiles(files, added);
  }, notify);
  const save = () => {
    if (text.trim()) onSave(text.trim());
  };
  return (
    <div className="todo-edit">
      <textarea
        rows={3}
        autoFocus
        value={text}
        placeholder="待办内容，Ctrl+Enter 保存；可直接粘贴截图/文件或路径"
        onChange={(e) => setText(e.target.value)}
        onPaste={pasted.onPaste}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key === "Enter") save();
          else if (e.key === "Escape") onCancel();
        }}
      />
      <button className="btn sm primary todo-edit-save" disabled={busy} onClick={save}>
        保存
      </button>
      <button className="btn sm" onClick={onCancel}>
        取消
      </button>
      <EntryAttachmentsEditor entryId={todo.id} initial={files} notify={notify} onChange={filesChanged} />
    </div>
  );
}
