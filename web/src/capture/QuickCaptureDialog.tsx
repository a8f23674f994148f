import { useState } from "react";
import { api } from "../api/native";
import type { Attachment, Snapshot } from "../api/types";
import { AttachmentChips, AttachmentPickButton, AttachmentViewer } from "../attachments/AttachmentViews";
import { useAttachmentInput } from "../attachments/useAttachmentInput";
import { Modal } from "../components/Modal";
import type { Notify } from "../components/ToastStack";
import { useAction } from "../lib/useAsync";
import { captureText, type CaptureKind } from "./model";

export interface QuickCaptureProps {
  snapshot: Snapshot;
  initialKind?: CaptureKind;
  initialProjectId?: string;
  onClose: () => void;
  onDone: () => void;
  notify: Notify;
}

const kinds: [CaptureKind, string][] = [
  ["quick_note", "速记"],
  ["todo", "待办"],
  ["instruction", "指令"],
];

export function QuickCaptureDialog({ snapshot, initialKind, initialProjectId, onClose, onDone, notify }: QuickCaptureProps) {
  const projects = snapshot.projects ?? [];
  const [projectId, setProjectId] = useState(initialProjectId || projects[0]?.id || "");
  const [kind, setKind] = useState<CaptureKind>(initialKind ?? "quick_note");
  const [content, setContent] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [runMode, setRunMode] = useState(false);
  // A todo written before its run failed: pressing again retries the run only, and the
  // fields it was written from stay as they were.
  const [createdId, setCreatedId] = useState("");
  const [preview, setPreview] = useState<Attachment | null>(null);
  const instruction = kind === "instruction";
  const input = useAttachmentInput(
    (items) => {
      if (!instruction) setAttachments((a) => [...a, ...items]);
    },
    notify,
    "quick-capture",
  );
  const blocked = !content.trim() || (kind !== "quick_note" && !projectId);
  const locked = !!createdId;

  const { busy, run: write } = useAction(async (run: boolean) => {
    if (instruction) {
      await api.appendBrief(projectId, captureText(content, attachments));
      notify("ok", "已写入项目 Inbox，Agent 下次会话开始时读取");
    } else {
      let id = createdId;
      if (!id) {
        id = (await api.appendNote(kind === "todo" ? projectId : "", kind, content, attachments)).id;
        if (kind === "todo" && run) {
          setCreatedId(id);
          onDone();
        }
      }
      if (kind === "todo" && run) {
        const message = await api.runTodo(id);
        notify("ok", `待办已创建并开始执行：${message}`);
      } else {
        notify("ok", kind === "todo" ? "待办已写入账本" : "速记已写入账本");
      }
    }
    onDone();
    onClose();
  }, notify);
  const saving: "" | "write" | "run" = busy ? (runMode ? "run" : "write") : "";
  const save = async (run: boolean) => {
    if (blocked || saving) return;
    setRunMode(run);
    await write(run);
  };

  const footer = (
    <>
      <button className="btn" onClick={onClose}>
        取消
      </button>
      {kind === "todo" ? (
        <>
          <button className="btn" disabled={blocked || !!saving} onClick={() => void save(false)}>
            {saving === "write" ? "写入中…" : "仅写入待办"}
          </button>
          <button className="btn primary" data-tip="创建后立即交给项目默认 Agent 执行" disabled={blocked || !!saving} onClick={() => void save(true)}>
            {saving === "run" ? "执行中…" : "直接执行"}
          </button>
        </>
      ) : (
        <button className="btn primary" disabled={blocked || !!saving} onClick={() => void save(false)}>
          {saving ? "写入中…" : instruction ? "写入 Inbox" : "写入账本"}
        </button>
      )}
    </>
  );

  return (
    <Modal title="速记 / 待办 / 项目指令" subtitle="速记与待办写入本地账本；项目指令写入 Inbox，Agent 下次会话读取" onClose={onClose} footer={footer} modalClass="quick-capture">
      {projects.length === 0 && kind !== "quick_note" && <div className="hint">还没有登记项目。请先在「项目与注入」中添加一个项目目录。</div>}
      {kind !== "quick_note" && (
        <label className="field">
          <span>归属项目</span>
          <select className="capture-project" value={projectId} disabled={locked} onChange={(e) => setProjectId(e.target.value)}>
            {projects.map((p) => (
              <option key={p.id} value={p.id} data-tip={p.name}>
                {p.alias || p.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="field">
        <span>类型</span>
        <div className="seg capture-kinds">
          {kinds.map(([id, label]) => (
            <button key={id} className={kind === id ? "active" : ""} disabled={locked} onClick={() => setKind(id)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <label className="field">
        <span>
          内容 <em className="muted">{instruction ? "写入 ~/.ostrand/inbox/，Agent 会话开始时读取" : "写入 ledger.jsonl，不经过 AI"}</em>
        </span>
        <textarea
          className="capture-content"
          autoFocus
          rows={5}
          readOnly={locked}
          value={content}
          placeholder={instruction ? "交代给 Agent：目标、约束、不要做什么、优先处理什么…" : kind === "todo" ? "下一步要做什么…" : "临时想法、决策、提醒…"}
          onChange={(e) => setContent(e.target.value)}
          onKeyDown={(e) => {
            if ((e.ctrlKey || e.metaKey) && e.key === "Enter") {
              e.preventDefault();
              void save(false);
            }
          }}
          {...(instruction ? {} : input.fieldProps)}
        />
      </label>
      <div className="field">
        <span>
          附件 <em className="muted">图片 / 视频 / 文件，用类型图标展示，点击预览</em>
        </span>
        <AttachmentPickButton notify={notify} disabled={!!saving || instruction || locked} onPicked={(items) => setAttachments((a) => [...a, ...items])} />
        <div className="hint">{instruction ? "项目指令只写路径，不导入附件" : "可直接粘贴或拖入图片、视频、PDF、Word、md 等文件；会复制到账本附件目录，执行时把路径交给 Agent"}</div>
        <AttachmentChips
          items={attachments}
          onPreview={setPreview}
          onRemove={locked ? undefined : (i) => setAttachments((a) => a.filter((_, j) => j !== i))}
        />
        <AttachmentViewer item={preview} onClose={() => setPreview(null)} />
      </div>
      {locked && <div className="hint capture-created">待办已写入账本，执行没有成功；再按「直接执行」只重试执行，不会再写一条。</div>}
    </Modal>
  );
}
