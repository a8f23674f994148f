import { Paperclip, Trash2, X } from "lucide-react";
import { fileSize, type SkillFile } from "./skillModel";

/** A skill's attachments, and those chosen for a skill not saved yet. */
export function SkillFiles({
  files,
  pending,
  busy,
  open,
  removeFile,
  dropPending,
  addFiles,
}: {
  files: SkillFile[];
  pending: SkillFile[];
  busy: boolean;
  open: (f: SkillFile) => void;
  removeFile: (f: SkillFile) => void;
  dropPending: (f: SkillFile) => void;
  addFiles: (directory: boolean) => void;
}) {
  return (
    <div className="field">
      <span className="field-label">附件（模板 / 示例 / 脚本）</span>
      <div className="skill-files">
        {files.map((f) => (
          <div key={f.path} className="skill-file">
            <Paperclip size={12} />
            <button className="skill-file-name" data-tip={f.path} onClick={() => open(f)}>
              {f.name}
            </button>
            <span className="muted">
              {f.isDir ? "文件夹 · " : ""}
              {fileSize(f.size)}
            </span>
            <button className="icon-btn" data-tip="删除附件" aria-label="删除附件" onClick={() => removeFile(f)}>
              <Trash2 size={12} />
            </button>
          </div>
        ))}
        {pending.map((f) => (
          <div key={f.path} className="skill-file pending">
            <Paperclip size={12} />
            <span className="skill-file-name" data-tip={f.path}>
              {f.name}
            </span>
            <span className="chip warn">{f.isDir ? "文件夹 · 待保存" : "待保存"}</span>
            <button className="icon-btn" data-tip="移除附件" aria-label="移除附件" onClick={() => dropPending(f)}>
              <X size={12} />
            </button>
          </div>
        ))}
        {files.length === 0 && pending.length === 0 && (
          <div className="muted">还没有附件。新建技能时也可以先选附件，保存后自动复制到技能目录；Agent 按索引里的路径读取。</div>
        )}
      </div>
      <div className="settings-actions">
        <button className="btn sm" disabled={busy} onClick={() => addFiles(false)}>
          添加文件
        </button>
        <button className="btn sm" disabled={busy} onClick={() => addFiles(true)}>
          添加文件夹
        </button>
      </div>
    </div>
  );
}
