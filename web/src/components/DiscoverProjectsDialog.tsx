import { FolderOpen, RefreshCw } from "lucide-react";
import { useState } from "react";
import { api } from "../api/native";
import type { ProjectCandidate, Snapshot } from "../api/types";
import type { Notify } from "./ToastStack";
import { shortenPath } from "../lib/paths";
import { useAction, useLoadStatus } from "../lib/useAsync";
import { Modal } from "./Modal";
import "./search.css";

export interface DiscoverProjectsDialogProps {
  snapshot: Snapshot;
  onClose: () => void;
  onDone: () => Promise<void>;
  notify: Notify;
}

export function visibleCandidates(list: ProjectCandidate[], filter: string, gitOnly: boolean): ProjectCandidate[] {
  const q = filter.trim().toLowerCase();
  return list.filter((c) => (!gitOnly || c.isGit) && (!q || `${c.name} ${c.path} ${c.source}`.toLowerCase().includes(q)));
}

export function DiscoverProjectsDialog({ snapshot, onClose, onDone, notify }: DiscoverProjectsDialogProps) {
  const [list, setList] = useState<ProjectCandidate[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [filter, setFilter] = useState("");
  const [gitOnly, setGitOnly] = useState(false);
  // Each scan is a round of its own; the dialog shows scanning until the round's answer.
  const [round, setRound] = useState(0);
  const { loading: scanning } = useLoadStatus(() => api.discoverProjects(), setList, [round], notify);
  const scan = () => setRound((n) => n + 1);

  const toggle = (path: string) => setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));

  const { busy: adding, run: register } = useAction(async () => {
    for (const path of selected) await api.addProject(path);
    notify("ok", `已登记 ${selected.length} 个项目`);
    await onDone();
    onClose();
  }, notify);
  const { run: openPath } = useAction((path: string) => api.openPath(path), notify);

  const visible = visibleCandidates(list ?? [], filter, gitOnly);
  return (
    <Modal
      wide
      title="自动发现项目目录"
      subtitle="从各 Agent 会话记录的工作目录中发现项目，不扫描 Desktop / Documents / 全盘"
      onClose={onClose}
      modalClass="discover-dialog"
      footer={
        <>
          <span className="muted">
            已登记 {snapshot.projects?.length ?? 0} 个项目 · 选中 {selected.length} 个
          </span>
          <span className="spacer" />
          <button className="btn" onClick={onClose}>
            取消
          </button>
          <button className="btn primary" disabled={adding || selected.length === 0} onClick={() => void register()}>
            {adding ? "登记中…" : `登记选中 ${selected.length} 个`}
          </button>
        </>
      }
    >
      <div className="discover-tools">
        <input className="input" value={filter} placeholder="搜索项目名 / 路径 / 来源" onChange={(e) => setFilter(e.target.value)} />
        <label className="discover-git">
          <input type="checkbox" checked={gitOnly} onChange={(e) => setGitOnly(e.target.checked)} /> 只看 Git 仓库
        </label>
        <button className="btn sm" disabled={scanning} onClick={scan}>
          <RefreshCw size={13} className={scanning ? "spin" : ""} /> 重新扫描
        </button>
      </div>
      {list === null && scanning ? (
        <div className="muted">正在汇总 Agent 会话中的工作目录…</div>
      ) : visible.length === 0 ? (
        <div className="muted">没有从 Agent 会话中发现新的项目目录。可以点「添加项目目录」手动选择。</div>
      ) : (
        <div className="discover-list">
          {visible.map((c) => {
            const checked = c.registered || selected.includes(c.path);
            return (
              <div
                key={c.path}
                className={`discover-row${c.registered ? " registered" : ""}${checked ? " checked" : ""}`}
                onClick={() => {
                  if (!c.registered) toggle(c.path);
                }}
              >
                <input type="checkbox" checked={checked} disabled={c.registered} readOnly />
                <div className="discover-main">
                  <div className="discover-title">
                    <b>{c.name}</b>
                    <span className="chip">{c.source}</span>
                    {c.isGit && <span className="chip ok">git</span>}
                    {c.registered && <span className="chip muted">已登记</span>}
                  </div>
                  <div className="discover-path muted" data-tip={c.path}>
                    {shortenPath(c.path, 78)}
                  </div>
                  <div className="discover-markers">
                    {c.markers.slice(0, 6).map((m) => (
                      <span key={m} className="chip muted">
                        {m}
                      </span>
                    ))}
                  </div>
                </div>
                <button
                  className="btn sm ghost"
                  data-tip="打开目录确认内容"
                  onClick={(e) => {
                    e.stopPropagation();
                    void openPath(c.path);
                  }}
                >
                  <FolderOpen size={13} /> 打开目录
                </button>
              </div>
            );
          })}
        </div>
      )}
    </Modal>
  );
}
