import { FolderOpen } from "lucide-react";
import type { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { shortenPath } from "../../lib/paths";
import type { PersonaFileEntry, PersonaPoolView } from "./personaModel";

const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, "");

/** The editor of the selected persona or memory file, or what is known of an attachment. */
export function PersonaEditor({
  pool,
  selected,
  memory,
  dirty,
  saving,
  loadingFile,
  nameInput,
  setNameInput,
  text,
  setText,
  input,
  save,
  deleteFile,
  openPath,
}: {
  pool: PersonaPoolView;
  selected?: PersonaFileEntry;
  memory: boolean;
  dirty: boolean;
  saving: boolean;
  loadingFile: boolean;
  nameInput: string;
  setNameInput: (name: string) => void;
  text: string;
  setText: (text: string) => void;
  input: ReturnType<typeof useAttachmentInput>;
  save: () => void;
  deleteFile: (f: PersonaFileEntry) => void;
  openPath: (path: string) => void;
}) {
  return (
    <div className="panel persona-editor">
      <div className="panel-head">
        <div className="panel-title">{selected?.kind === "attachment" ? "附件信息" : memory ? "编辑记忆" : "编辑人设"}</div>
        {selected?.kind === "persona" && <span className="chip">{selected.name}</span>}
        {dirty && <span className="chip warn">未保存</span>}
        {selected?.kind === "attachment" ? (
          <button className="btn sm" onClick={() => openPath(selected.path)}>
            打开附件
          </button>
        ) : (
          <>
            <button
              className="btn sm"
              data-tip="在文件管理器中打开人设文件所在目录"
              onClick={() => openPath(selected ? folderOf(selected.path) : pool.dir)}
            >
              <FolderOpen size={13} /> 打开位置
            </button>
            {selected?.kind === "persona" && (
              <button className="btn sm danger" onClick={() => deleteFile(selected)}>
                删除
              </button>
            )}
            <button className="btn sm primary" disabled={saving || loadingFile || !dirty} data-tip={dirty ? undefined : "没有未保存的修改"} onClick={save}>
              {saving ? "保存中…" : "保存"}
            </button>
          </>
        )}
      </div>
      <div className="panel-body">
        {selected?.kind === "attachment" ? (
          <>
            <p className="muted settings-text">附件位于该池的 assets 子目录；Agent 只在任务需要时按路径读取，不会整段常驻。</p>
            <div className="settings-rows">
              <div className="settings-row">
                <span className="settings-key">文件名</span>
                <span>{selected.name}</span>
              </div>
              <div className="settings-row">
                <span className="settings-key">路径</span>
                <span className="mono" data-tip={selected.path}>
                  {shortenPath(selected.path, 64)}
                </span>
              </div>
            </div>
          </>
        ) : (
          <>
            <label className="field">
              <span className="field-label">文件名</span>
              <input className="input" name="personaName" placeholder="PERSONA.md / SOUL.md" value={nameInput} onChange={(e) => setNameInput(e.target.value)} />
            </label>
            <label className="field">
              <span className="field-label">
                {memory ? "记忆内容" : "内容"}{" "}
                <span className="muted">{memory ? "按需读取；只有「## 置顶」或 [pin] 标记的少数几条会常驻" : "身份 / 语气 / 边界，常驻注入；完整人设建议 800–1200 字"}</span>
              </span>
              <textarea
                className={`textarea persona-textarea${input.dragging ? " drop-active" : ""}`}
                name="personaContent"
                disabled={loadingFile}
                placeholder={
                  memory
                    ? "长期记忆：偏好、踩过的坑、习惯…可写「## 置顶」段落放几条必须常驻的内容；可粘贴或拖入附件"
                    : "写下 AI 的身份、语气、边界…建议 800–1200 字；可粘贴或拖入图片、md 等附件"
                }
                value={loadingFile ? "读取中…" : text}
                onChange={(e) => setText(e.target.value)}
                {...input.fieldProps}
              />
            </label>
            <div className="editor-foot">
              <span>{text.length} 字符</span>
              <span>{dirty ? "修改尚未保存" : "已保存"}</span>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
