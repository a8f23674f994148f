import { FolderOpen, Paperclip, Plus, RefreshCw, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { appendAttachmentLinks } from "../../attachments/dropZones";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { errorText, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { useDialog } from "../../components/DialogProvider";
import type { Notify } from "../../components/ToastStack";
import { formatDateTime } from "../../lib/format";
import { shortenPath } from "../../lib/paths";
import { useAction, useLoad } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { setLeaveGuard } from "../../shell/leaveGuard";
import { FloatZone } from "./FloatZone";
import {
  activityMap,
  fileKb,
  isMemoryLike,
  MEMORY_TEMPLATE,
  memoryFileOf,
  normalizePools,
  PERSONA_TEMPLATE,
  personaDirty,
  poolOf,
  UNASSIGNED,
  type PersonaFileEntry,
  type PersonaPoolView,
} from "./personaModel";
import { useAgentDrag } from "./useAgentDrag";

export interface PersonaStats {
  pools: number;
  personas: number;
}

const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, "");

export function PersonasPage({
  snapshot,
  notify,
  onRefresh,
  onStats,
}: {
  snapshot: Snapshot;
  notify: Notify;
  onRefresh: () => Promise<void> | void;
  onStats?: (stats: PersonaStats) => void;
}) {
  const dialog = useDialog();
  const [pools, setPools] = useState<PersonaPoolView[]>([]);
  const [poolId, setPoolId] = useState("");
  const [fileName, setFileName] = useState("");
  const [nameInput, setNameInput] = useState("PERSONA.md");
  const [text, setText] = useState("");
  const [base, setBase] = useState<string | null>(null);
  const [loadingFile, setLoadingFile] = useState(false);
  const [activity, setActivity] = useState<Record<string, number>>({});
  // Only the newest file read may fill the editor.
  const readSeq = useRef(0);

  const installed = useMemo(() => (snapshot.agents ?? []).filter((a) => a.installed), [snapshot.agents]);
  const unassigned = installed.filter((a) => !poolOf(pools, a.id));
  const pool = pools.find((p) => p.id === poolId);
  const personaFiles = (pool?.files ?? []).filter((f) => f.kind === "persona");
  const attachments = (pool?.files ?? []).filter((f) => f.kind === "attachment");
  const selected = pool?.files.find((f) => f.name === fileName);
  const dirty = personaDirty({ selected, text, base, name: nameInput });
  const state = useLatest({ dirty, nameInput });
  const statsRef = useLatest(onStats);

  const takePools = (list: PersonaPoolView[]) => {
    setPools(list);
    statsRef.current?.({ pools: list.length, personas: list.reduce((n, p) => n + p.files.filter((f) => f.kind === "persona").length, 0) });
  };

  const resetEditor = () => {
    readSeq.current++;
    setFileName("");
    setNameInput("PERSONA.md");
    setText("");
    setBase(null);
    setLoadingFile(false);
  };

  const openFile = async (p: PersonaPoolView, file: PersonaFileEntry | undefined) => {
    if (!file) {
      resetEditor();
      return;
    }
    const seq = ++readSeq.current;
    setFileName(file.name);
    setNameInput(file.name);
    if (file.kind !== "persona") {
      setText("");
      setBase(null);
      setLoadingFile(false);
      return;
    }
    setLoadingFile(true);
    try {
      const content = String((await api.readPoolPersona(p.id, file.name)) ?? "");
      if (seq !== readSeq.current) return;
      setText(content);
      setBase(content);
    } catch (e) {
      if (seq === readSeq.current) notify("error", errorText(e));
    } finally {
      if (seq === readSeq.current) setLoadingFile(false);
    }
  };

  const showPools = async (list: PersonaPoolView[], wantPool?: string, wantFile?: string) => {
    takePools(list);
    const next = list.find((p) => p.id === wantPool) ?? list.find((p) => p.id === poolId) ?? list[0];
    if (!next) {
      setPoolId("");
      resetEditor();
      return;
    }
    setPoolId(next.id);
    const file = next.files.find((f) => f.name === wantFile) ?? next.files.find((f) => f.kind === "persona");
    await openFile(next, file);
  };

  const { run: reload } = useAction(async (wantPool?: string, wantFile?: string) => {
    await showPools(normalizePools(await api.listPersonaPools()), wantPool, wantFile);
  }, notify);
  const reloadRef = useLatest(reload);

  useEffect(() => {
    void reloadRef.current();
  }, [reloadRef]);
  useLoad(
    () => api.scanSessions(),
    (s) => setActivity(activityMap(Array.isArray(s) ? (s as AgentSession[]) : [])),
    [],
  );

  const confirmDiscard = async () => {
    if (!state.current.dirty) return true;
    return dialog.confirm({
      title: "放弃未保存的修改",
      message: `「${state.current.nameInput}」还有未保存的修改，继续会丢失这些修改。`,
      confirmText: "放弃修改",
      danger: true,
    });
  };
  const guard = useLatest(confirmDiscard);
  useEffect(() => setLeaveGuard(() => guard.current()), [guard]);

  const { run: assign } = useAction(async (agentId: string, target: string) => {
    if (!(await confirmDiscard())) return;
    const to = target === UNASSIGNED ? null : target;
    const list = normalizePools(await api.assignPersonaPool(agentId, to));
    if (to) {
      const memory = memoryFileOf(agentId);
      const has = list.find((p) => p.id === to)?.files.some((f) => f.name === memory);
      await showPools(list, to, has ? memory : undefined);
      notify(
        "ok",
        has
          ? `已分配；共享人设优先，${memory} 只作为该 Agent 的专属记忆，其他 Agent 不会读取；已刷新全局人设与项目人设文件`
          : "已分配，并自动创建专属记忆文件（不会覆盖共享人设）；已刷新全局人设与项目人设文件",
      );
    } else {
      await showPools(list);
      notify("ok", "已移出人设池，专属记忆已移到 backups；已刷新该 Agent 的全局人设与项目人设文件");
    }
  }, notify);
  const { drag, press } = useAgentDrag((agentId, target) => void assign(agentId, target));

  const selectPool = async (p: PersonaPoolView) => {
    if (p.id === poolId) return;
    if (!(await confirmDiscard())) return;
    setPoolId(p.id);
    await openFile(
      p,
      p.files.find((f) => f.kind === "persona"),
    );
  };

  const selectFile = async (f: PersonaFileEntry) => {
    if (!pool || f.name === fileName) return;
    if (!(await confirmDiscard())) return;
    await openFile(pool, f);
  };

  const { run: createPool } = useAction(async () => {
    const name = await dialog.prompt({ title: "新建人设池", message: "给这个池起个名字，例如「前端 Agent」「写作助手」。", placeholder: "人设池名称" });
    if (!name || !name.trim()) return;
    const created = (await api.createPersonaPool(name.trim())) as { id?: string };
    notify("ok", `已创建人设池「${name.trim()}」`);
    await reload(created?.id);
  }, notify);

  const { run: renamePool } = useAction(async (p: PersonaPoolView) => {
    const name = await dialog.prompt({ title: "重命名人设池", message: `当前名称：${p.name}`, defaultValue: p.name, confirmText: "保存" });
    if (!name || !name.trim() || name.trim() === p.name) return;
    await api.renamePersonaPool(p.id, name.trim());
    await reload(poolId, fileName);
  }, notify);

  const { run: deletePool } = useAction(async (p: PersonaPoolView) => {
    const ok = await dialog.confirm({
      title: "删除人设池",
      message: `删除人设池「${p.name}」？其中的 ${p.files.length} 个文件会被移动到 backups 备份目录，不会永久删除。`,
      confirmText: "删除",
      danger: true,
    });
    if (!ok) return;
    await api.deletePersonaPool(p.id);
    notify("ok", "人设池已删除（可在 backups 找回）");
    const list = normalizePools(await api.listPersonaPools());
    await showPools(list, list[0]?.id);
  }, notify);

  const newFile = async (memory: boolean) => {
    if (!pool) {
      notify("info", "请先创建或选择一个人设池");
      return;
    }
    if (!(await confirmDiscard())) return;
    readSeq.current++;
    setFileName("");
    setNameInput(memory ? "MEMORY.md" : "PERSONA.md");
    setText(memory ? MEMORY_TEMPLATE : PERSONA_TEMPLATE);
    setBase(null);
    setLoadingFile(false);
  };

  const save = async () => {
    if (!pool) {
      notify("info", "请先创建或选择一个人设池");
      return;
    }
    const name = nameInput.trim();
    if (!name) {
      notify("info", "文件名不能为空");
      return;
    }
    await saveFile(pool.id, name);
  };
  // The checks above stay outside, so the button shows busy only while it saves.
  const { busy: saving, run: saveFile } = useAction(async (id: string, name: string) => {
    await api.savePoolPersona(id, name, text, selected?.kind === "persona" && base !== null ? base : undefined);
    notify("ok", `已保存 ${name}`);
    setBase(text);
    await reload(id, name);
  }, notify);

  const { run: deleteFile } = useAction(async (f: PersonaFileEntry) => {
    if (!pool) return;
    const ok = await dialog.confirm({ title: "删除人设 / 记忆文件", message: `删除「${f.name}」？文件会先移动到 backups 备份目录。`, confirmText: "删除", danger: true });
    if (!ok) return;
    await api.deletePoolPersona(pool.id, f.name);
    notify("ok", "已删除（可在 backups 找回）");
    if (f.name === fileName) resetEditor();
    await reload(pool.id);
  }, notify);

  const { run: addAttachment } = useAction(async () => {
    if (!pool) {
      notify("info", "请先创建或选择一个人设池");
      return;
    }
    const picked = await openDialog({ multiple: false, title: "选择人设附件" });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await api.attachPoolPersona(pool.id, path);
    notify("ok", `附件已加入：${path.split(/[\\/]/).pop() ?? path}`);
    await reload(pool.id, fileName);
  }, notify);

  const { busy: syncing, run: syncProjects } = useAction(async () => {
    const n = Number(await api.syncPersonaProjects()) || 0;
    notify("ok", n > 0 ? `已刷新 ${n} 处已登记项目/Agent 的人设规则（不会新增项目或契约）` : "没有需要刷新的已登记项目规则");
    await reload(poolId, fileName);
    await onRefresh();
  }, notify);

  const input = useAttachmentInput((added) => setText((t) => appendAttachmentLinks(t, added)), notify, "persona-editor");
  const agentName = (id: string) => (snapshot.agents ?? []).find((a) => a.id === id)?.name ?? id;
  const memory = selected ? isMemoryLike(selected.name) : isMemoryLike(nameInput);
  const ghostAgent = drag ? (snapshot.agents ?? []).find((a) => a.id === drag.agentId) : undefined;

  return (
    <div className="library-page personas-page">
      <div className="library-toolbar">
        <span className="muted">按住 Agent 图标拖动，放进池子即可分配；池之间可直接拖动转移</span>
        <button className="btn sm" onClick={() => void (async () => (await confirmDiscard()) && (await reload(poolId, fileName)))()}>
          <RefreshCw size={13} /> 刷新
        </button>
        <button className="btn sm" disabled={syncing} onClick={() => void syncProjects()}>
          {syncing ? "刷新中…" : "刷新已登记项目规则"}
        </button>
      </div>
      <div className="library-note" data-tip="分配会立刻写入该 Agent 的全局人设与项目人设文件；已经开着的旧会话可能不会重读，新会话生效。">
        分配会立刻写入该 Agent 的全局人设与项目人设文件；已经开着的旧会话可能不会重读，新会话生效。
      </div>
      <FloatZone agents={unassigned} activity={activity} dragging={drag?.agentId ?? ""} dropTarget={drag?.target ?? ""} onPress={press} />
      <div className="pools-grid">
        {pools.map((p) => (
          <div
            key={p.id}
            className={`pool-card${p.id === poolId ? " active" : ""}${drag?.target === p.id ? " drop-target" : ""}`}
            data-agent-drop={p.id}
            data-pool-id={p.id}
            onClick={() => void selectPool(p)}
          >
            <div className="pool-card-head">
              <span className="pool-card-name">{p.name}</span>
              <button
                className="btn sm ghost"
                onClick={(e) => {
                  e.stopPropagation();
                  void renamePool(p);
                }}
              >
                重命名
              </button>
              <button
                className="icon-btn"
                data-tip="删除人设池"
                aria-label="删除人设池"
                onClick={(e) => {
                  e.stopPropagation();
                  void deletePool(p);
                }}
              >
                <Trash2 size={13} />
              </button>
            </div>
            <div className="muted">
              {p.agents.length} 个 Agent · {p.files.filter((f) => f.kind === "persona").length} 份人设/记忆
            </div>
            <div className="pool-agents">
              {p.agents.length === 0 && <span className="muted">把 Agent 拖进这个池</span>}
              {p.agents.map((id) => (
                <span key={id} className="pool-agent" data-agent-id={id} onPointerDown={(e) => press(e, id)}>
                  <AgentAvatar id={id} name={agentName(id)} size={20} />
                  {agentName(id)}
                  <button
                    data-tip="移出人设池"
                    aria-label="移出人设池"
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      void assign(id, UNASSIGNED);
                    }}
                  >
                    <X size={11} />
                  </button>
                </span>
              ))}
            </div>
          </div>
        ))}
        <button className="pool-card new-pool" onClick={() => void createPool()}>
          <Plus size={18} /> 新建人设池
        </button>
      </div>
      {pool && (
        <div className="persona-layout">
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
                  <button key={f.name} className={`persona-file${f.name === fileName ? " active" : ""}`} data-file={f.name} onClick={() => void selectFile(f)}>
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
                <button className="btn sm" onClick={() => void newFile(false)}>
                  新建人设
                </button>
                <button className="btn sm" onClick={() => void newFile(true)}>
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
                      <button onClick={() => void selectFile(f)}>{f.name}</button>
                      <button className="icon-btn" data-tip="删除附件" aria-label="删除附件" onClick={() => void deleteFile(f)}>
                        <Trash2 size={12} />
                      </button>
                    </span>
                    <span className="muted">{fileKb(f.size)}</span>
                  </div>
                ))}
              </div>
              <div className="settings-actions">
                <button className="btn sm" onClick={() => void addAttachment()}>
                  添加附件
                </button>
              </div>
            </div>
          </div>
          <div className="panel persona-editor">
            <div className="panel-head">
              <div className="panel-title">{selected?.kind === "attachment" ? "附件信息" : memory ? "编辑记忆" : "编辑人设"}</div>
              {selected?.kind === "persona" && <span className="chip">{selected.name}</span>}
              {dirty && <span className="chip warn">未保存</span>}
              {selected?.kind === "attachment" ? (
                <button className="btn sm" onClick={() => api.openPath(selected.path).catch((e) => notify("error", errorText(e)))}>
                  打开附件
                </button>
              ) : (
                <>
                  <button
                    className="btn sm"
                    data-tip="在文件管理器中打开人设文件所在目录"
                    onClick={() => api.openPath(selected ? folderOf(selected.path) : pool.dir).catch((e) => notify("error", errorText(e)))}
                  >
                    <FolderOpen size={13} /> 打开位置
                  </button>
                  {selected?.kind === "persona" && (
                    <button className="btn sm danger" onClick={() => void deleteFile(selected)}>
                      删除
                    </button>
                  )}
                  <button className="btn sm primary" disabled={saving || loadingFile || !dirty} data-tip={dirty ? undefined : "没有未保存的修改"} onClick={() => void save()}>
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
                      {...input.zoneProps}
                      onPaste={input.onPaste}
                      onDragOver={input.onDragOver}
                      onDragLeave={input.onDragLeave}
                      onDrop={input.onDrop}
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
        </div>
      )}
      {drag && ghostAgent && (
        <div className="agent-drag-ghost" style={{ left: drag.x, top: drag.y }}>
          <AgentAvatar id={ghostAgent.id} name={ghostAgent.name} size={34} />
          {ghostAgent.name}
        </div>
      )}
    </div>
  );
}
