import { FolderOpen, Trash2 } from "lucide-react";
import type { RefObject } from "react";
import type { DetectedAgent } from "../../api/types";
import type { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { AgentAvatar } from "../../components/AgentAvatar";
import { SkillFiles } from "./SkillFiles";
import type { SkillFile, SkillView } from "./skillModel";

/** The selected skill's fields, its agents, its attachments and its SKILL.md. */
export function SkillEditor({
  draft,
  dirty,
  busy,
  installed,
  pending,
  patch,
  save,
  remove,
  toggleAgent,
  openPath,
  open,
  removeFile,
  dropPending,
  addFiles,
  input,
  textarea,
}: {
  draft: SkillView | null;
  dirty: boolean;
  busy: boolean;
  installed: DetectedAgent[];
  pending: SkillFile[];
  patch: (change: Partial<SkillView>) => void;
  save: () => void;
  remove: () => void;
  toggleAgent: (agentId: string) => void;
  openPath: (path: string) => void;
  open: (f: SkillFile) => void;
  removeFile: (f: SkillFile) => void;
  dropPending: (f: SkillFile) => void;
  addFiles: (directory: boolean) => void;
  input: ReturnType<typeof useAttachmentInput>;
  textarea: RefObject<HTMLTextAreaElement | null>;
}) {
  return (
    <div className="panel skill-editor">
      {!draft ? (
        <div className="panel-body muted">选择左侧技能，或新建一条。</div>
      ) : (
        <>
          <div className="panel-head">
            <div className="panel-title">{draft.id ? `编辑技能 · ${draft.name}` : "新建技能"}</div>
            {dirty && <span className="chip warn">未保存</span>}
            {draft.id && (
              <>
                <button className="btn sm" data-tip="在文件管理器中打开技能目录（SKILL.md 与附件）" onClick={() => openPath(draft.path.replace(/[\\/][^\\/]*$/, ""))}>
                  <FolderOpen size={13} /> 打开位置
                </button>
                <button className="btn sm danger" disabled={busy} onClick={remove}>
                  <Trash2 size={13} /> 删除
                </button>
              </>
            )}
            <button className="btn sm primary" disabled={busy || !dirty} data-tip={dirty ? undefined : "没有未保存的修改"} onClick={save}>
              {busy ? "保存中…" : "保存"}
            </button>
          </div>
          <div className="panel-body">
            <label className="field">
              <span className="field-label">名称</span>
              <input className="input" name="skillName" value={draft.name} onChange={(e) => patch({ name: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">何时使用</span>
              <input className="input" name="skillTriggers" placeholder="例如：需要写发布说明、做代码审查时" value={draft.triggers} onChange={(e) => patch({ triggers: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">一句话描述</span>
              <input className="input" name="skillDescription" placeholder="给 Agent 看的技能索引说明" value={draft.description} onChange={(e) => patch({ description: e.target.value })} />
            </label>
            <div className="field">
              <span className="field-label">分配给 Agent</span>
              <div className="skill-agents">
                {installed.map((a) => {
                  const on = draft.agents.includes(a.id);
                  return (
                    <button
                      key={a.id}
                      data-agent-id={a.id}
                      className={`chip-btn skill-agent-chip${on ? " active" : ""}`}
                      data-tip={!draft.id ? "先保存技能" : on ? "取消分配" : "分配给该 Agent"}
                      onClick={() => toggleAgent(a.id)}
                    >
                      <AgentAvatar id={a.id} name={a.name} size={16} /> {a.name}
                    </button>
                  );
                })}
              </div>
            </div>
            <SkillFiles files={draft.files} pending={pending} busy={busy} open={open} removeFile={removeFile} dropPending={dropPending} addFiles={addFiles} />
            <label className="field">
              <span className="field-label">SKILL.md 内容</span>
              <textarea
                ref={textarea}
                className={`textarea skill-textarea${input.dragging ? " drop-active" : ""}`}
                name="skillContent"
                placeholder="SKILL.md 内容…（可粘贴或拖入图片、md 等附件）"
                value={draft.content}
                onChange={(e) => patch({ content: e.target.value })}
                {...input.fieldProps}
              />
            </label>
            <div className="editor-foot">
              <span>{draft.content.length} 字符</span>
              <span>{dirty ? "修改尚未保存" : "已保存"}</span>
              {draft.id && <span className="mono">{draft.path}</span>}
            </div>
          </div>
        </>
      )}
    </div>
  );
}
