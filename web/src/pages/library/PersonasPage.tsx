import { RefreshCw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { appendAttachmentLinks } from "../../attachments/dropZones";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { useDialog } from "../../components/DialogProvider";
import type { Notify } from "../../components/ToastStack";
import { useAction, useLoad } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { setLeaveGuard } from "../../shell/leaveGuard";
import { FloatZone } from "./FloatZone";
import { PersonaEditor } from "./PersonaEditor";
import { PersonaFiles } from "./PersonaFiles";
import { PoolCards } from "./PoolCards";
import {
  activityMap,
  isMemoryLike,
  memoryFileOf,
  normalizePools,
  personaDirty,
  poolOf,
  UNASSIGNED,
  type PersonaFileEntry,
  type PersonaPoolView,
  type PersonaStats,
} from "./personaModel";
import { useAgentDrag } from "./useAgentDrag";
import { usePersonaEditor } from "./usePersonaEditor";
import { usePersonaPools } from "./usePersonaPools";

export type { PersonaStats } from "./personaModel";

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
  const { fileName, nameInput, setNameInput, text, setText, base, setBase, loadingFile, resetEditor, openFile, startNew } = usePersonaEditor(notify);
  const { pools, poolId, setPoolId, showPools, reload } = usePersonaPools({ openFile, resetEditor }, notify, onStats);
  const [activity, setActivity] = useState<Record<string, number>>({});

  const installed = useMemo(() => (snapshot.agents ?? []).filter((a) => a.installed), [snapshot.agents]);
  const unassigned = installed.filter((a) => !poolOf(pools, a.id));
  const pool = pools.find((p) => p.id === poolId);
  const selected = pool?.files.find((f) => f.name === fileName);
  const dirty = personaDirty({ selected, text, base, name: nameInput });
  const state = useLatest({ dirty, nameInput });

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
    openFile(
      p,
      p.files.find((f) => f.kind === "persona"),
    );
  };

  const selectFile = async (f: PersonaFileEntry) => {
    if (!pool || f.name === fileName) return;
    if (!(await confirmDiscard())) return;
    openFile(pool, f);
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
    startNew(memory);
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

  const { run: openPath } = useAction(api.openPath, notify);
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
      <PoolCards
        pools={pools}
        poolId={poolId}
        dropTarget={drag?.target ?? ""}
        agentName={agentName}
        press={press}
        selectPool={(p) => void selectPool(p)}
        renamePool={(p) => void renamePool(p)}
        deletePool={(p) => void deletePool(p)}
        assign={(id, target) => void assign(id, target)}
        createPool={() => void createPool()}
      />
      {pool && (
        <div className="persona-layout">
          <PersonaFiles
            pool={pool}
            fileName={fileName}
            selectFile={(f) => void selectFile(f)}
            newFile={(m) => void newFile(m)}
            deleteFile={(f) => void deleteFile(f)}
            addAttachment={() => void addAttachment()}
          />
          <PersonaEditor
            pool={pool}
            selected={selected}
            memory={memory}
            dirty={dirty}
            saving={saving}
            loadingFile={loadingFile}
            nameInput={nameInput}
            setNameInput={setNameInput}
            text={text}
            setText={setText}
            input={input}
            save={() => void save()}
            deleteFile={(f) => void deleteFile(f)}
            openPath={(path) => void openPath(path)}
          />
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
