import { Paperclip, Trash2 } from "lucide-react";
import { formatDateTime } from "../../lib/format";
import { fileKb, isMemoryLike, type PersonaFileEntry, type PersonaPoolView } from "./personaModel";

/** One pool's persona and memory files, then its attachments. */
export function PersonaFiles({
  pool,
  fileName,
  selectFile,
  newFile,
  deleteFile,
  addAttachment,
}: {
  pool: PersonaPoolView;
  fileName: string;
  selectFile: (f: PersonaFileEntry) => void;
  newFile: (memory: boolean) => void;
  deleteFile: (f: PersonaFileEntry) => void;
  addAttachment: () => void;
}) {
  const personaFiles = pool.files.filter((f) => f.kind === "persona");
  const attachments = pool.files.filter((f) => f.kind === "attachment");
  return (
    <div className="panel">
      <div className="panel-head">
        <div className="panel-title">{pool.name}</div>
      </div>
      <div className="panel-body">
        <div className="section-head">
          人设 / 记忆文件 <span className="chip">{personaFiles.length}</span>
        </div>
        <div className="persona-files">
          {personaFiles.map((f) => (
            <button key={f.name} className={`persona-file${f.name === fileName ? " active" : ""}`} data-file={f.name} onClick={() => selectFile(f)}>
              <span className="persona-file-name">
                {f.name} {isMemoryLike(f.name) && <span className="chip info">记忆</span>}
              </span>
              <span className="muted">
                {fileKb(f.size)} · {formatDateTime(f.modified)}
              </span>
            </button>
          ))}
        </div>
        <div className="settings-actions">
          <button className="btn sm" onClick={() => newFile(false)}>
            新建人设
          </button>
          <button className="btn sm" onClick={() => newFile(true)}>
            新建记忆
          </button>
        </div>
        <div className="section-head">
          附件 <span className="chip">{attachments.length}</span>
        </div>
        <div className="persona-files">
          {attachments.map((f) => (
            <div key={f.name} className={`persona-file${f.name === fileName ? " active" : ""}`} data-file={f.name}>
              <span className="persona-file-name">
                <Paperclip size={12} />
                <button onClick={() => selectFile(f)}>{f.name}</button>
                <button className="icon-btn" data-tip="删除附件" aria-label="删除附件" onClick={() => deleteFile(f)}>
                  <Trash2 size={12} />
                </button>
              </span>
              <span className="muted">{fileKb(f.size)}</span>
            </div>
          ))}
        </div>
        <div className="settings-actions">
          <button className="btn sm" onClick={addAttachment}>
            添加附件
          </button>
        </div>
      </div>
    </div>
  );
}
