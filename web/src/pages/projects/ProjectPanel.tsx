import {
  ChartLine,
  FileWarning,
  FolderOpen,
  ListPlus,
  NotebookText,
  PenLine,
  ScanSearch,
  ShieldCheck,
  ShieldOff,
  Syringe,
  Trash2,
  Upload,
  X,
} from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import type { DetectedAgent, Project, ProjectTiming, SecretScanReport, UsageRow } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { formatTokens } from "../../lib/format";
import { shortenPath } from "../../lib/paths";
import { ExecutorSelect } from "./ExecutorSelect";
import { ContractRows, ScanReport } from "./ProjectPanelParts";
import { guardChip, isGithubRemote, projectTimeChip, projectTokenChip } from "./model";

// The watcher ran out of the system's inotify watches while walking this project.
const WATCH_LIMITED_NOTE =
  "文件监听数已达系统上限（fs.inotify.max_user_watches），这个项目只有部分文件夹被监听：其余文件夹里的改动不会记为工作区变更。调高这个上限后重启 Palimar 即可恢复。";

export interface PanelBusy {
  scanning: boolean;
  guarding: boolean;
  pushing: boolean;
  removingContract: (agentId: string) => boolean;
}

export interface ProjectPanelProps {
  project: Project;
  agents: DetectedAgent[];
  usage?: UsageRow;
  timing?: ProjectTiming;
  busy: PanelBusy;
  scan?: SecretScanReport;
  scanError?: string;
  onOpenProgress: () => void;
  onOpenPath: (path: string) => void;
  onAddTodo: () => void;
  onRename: () => void;
  onBrief: () => void;
  onExport: () => void;
  onInject: () => void;
  onInstallGuard: () => void;
  onUninstallGuard: () => void;
  onScan: () => void;
  onPush: () => void;
  onRemovePanel: () => void;
  onDeleteFiles: () => void;
  onRemoveContract: (agentId: string, agentName: string, file: string) => void;
  onExecutor: (agentId: string) => void;
  onKeepContainer: () => void;
  onRemoveAllContracts: () => void;
}

const SKIP = "button, a, input, textarea, select, .agent-select, .pp-path, [data-no-detail]";

export function ProjectPanel(p: ProjectPanelProps) {
  const x = p.project;
  const name = x.alias || x.name;
  const blocked = !!x.containerBlocked;
  const tokens = projectTokenChip(p.usage, x);
  const time = projectTimeChip(p.timing);
  const guard = guardChip(x);
  const injectedFiles = (x.injected ?? []).filter((i) => i.injected).length;
  const remote = x.remote ?? "";
  const showScan = !!p.scanError || (p.scan?.hits ?? []).length > 0 || !!p.scan?.incomplete || (p.busy.scanning && !p.scan);
  const side = (label: string, title: string, icon: ReactNode, run: () => void, disabled = false, danger = false) => (
    <button className={`card-action${danger ? " danger" : ""}`} data-tip={title} disabled={disabled} onClick={(e) => { e.stopPropagation(); run(); }}>
      {icon}
      {label}
    </button>
  );
  const onHeadClick = (e: MouseEvent) => {
    if ((e.target as Element).closest(SKIP)) return;
    p.onOpenProgress();
  };
  return (
    <article className="project-panel panel" data-project-id={x.id}>
      <div
        className="pp-head"
        role="button"
        tabIndex={0}
        data-tip="进入进度页查看变更与提交"
        onClick={onHeadClick}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
            e.preventDefault();
            p.onOpenProgress();
          }
        }}
      >
        <div className="pp-main">
          <div className="pp-line">
            <strong className="pp-name" data-tip={x.alias ? `${x.alias}（${x.name}）` : x.name}>
              {name}
            </strong>
            {x.lastAgent && (
              <span className="chip" data-tip={`上次接手：${x.lastAgent}`}>
                <AgentAvatar id={x.lastAgentId || x.lastAgent} name={x.lastAgent} size={14} />
                {x.lastAgent}
              </span>
            )}
            <button className="pp-path mono" data-tip={x.path} onClick={() => p.onOpenPath(x.path)}>
              {shortenPath(x.path, 58)}
            </button>
            <span className={`chip ${tokens.tone}`} data-tip={tokens.title}>
              {tokens.text}
            </span>
            <span className={`chip${time.muted ? " muted" : " info"}`} data-tip={time.title}>
              {time.text}
            </span>
          </div>
          <div className="pp-tags">
            <span className={`chip ${guard.tone}`}>
              {x.guardState === "installed" ? <ShieldCheck size={12} /> : <ShieldOff size={12} />}
              {guard.text}
            </span>
            <span className={`chip ${injectedFiles ? "accent" : "warn"}`}>{injectedFiles ? `契约 ${injectedFiles} 文件` : "契约缺失"}</span>
            {x.dirty && <span className="chip warn">有未提交变更</span>}
            {x.isGit ? (
              <>
                <span className="chip mono">{x.branch || "git"}</span>
                <span className="chip mono">{x.currentVersion || "—"}</span>
              </>
            ) : (
              <span className="chip muted">非 Git 仓库</span>
            )}
            {x.containerWarning && (
              <span className="chip warn" data-tip={x.containerWarning}>
                {blocked ? "容器暂停" : "容器目录"}
              </span>
            )}
            {x.briefExists && <span className="chip info">有项目指令</span>}
            {x.watchLimited && <span className="chip warn pp-watch-limited">监听不完整</span>}
          </div>
          {x.note && <div className="pp-note">备注：{x.note}</div>}
          {x.isGit && x.guardNote && <div className="pp-warning pp-guard-note">{x.guardNote}</div>}
          {p.usage && (p.usage.calls ?? 0) > 0 && (p.usage.agents?.length ?? 0) > 0 && (
            <div className="pp-meta muted">
              网关 {p.usage.calls} 次 · {p.usage.agents!.map((a) => `${a.agent} ${formatTokens(a.tokens)}`).join(" / ")}
              {(p.usage.unobservedCalls ?? 0) > 0 && ` · ${p.usage.unobservedCalls} 次未计量`}
            </div>
          )}
          {remote && <div className="pp-meta mono muted">{shortenPath(remote, 82)}</div>}
          <div className="pp-executor">
            <ExecutorSelect project={x} agents={p.agents} onChange={p.onExecutor} />
          </div>
          {x.containerWarning && <div className="pp-warning">{x.containerWarning}</div>}
          {x.watchLimited && <div className="pp-warning pp-watch-note">{WATCH_LIMITED_NOTE}</div>}
          {blocked && (
            <div className="row pp-container-actions">
              <button className="btn sm" onClick={p.onKeepContainer}>仍然保留并启用记账</button>
              <button className="btn sm" onClick={p.onRemovePanel}>移除登记</button>
              <button className="btn sm danger" onClick={p.onRemoveAllContracts}>移除已注入契约</button>
            </div>
          )}
        </div>
        <div className="pp-side">
          {side("待办", "为该项目登记待办", <ListPlus size={12} />, p.onAddTodo)}
          {side("目录", "打开项目目录", <FolderOpen size={12} />, () => p.onOpenPath(x.path))}
          {side("改名", "改显示名称或备注，不改磁盘目录", <PenLine size={12} />, p.onRename)}
          {side("指令", "项目指令", <NotebookText size={12} />, p.onBrief)}
          {side("记录", "把该项目的本地 Agent 会话与账本整合成 Markdown", <FileWarning size={12} />, p.onExport)}
          {side("注入", "注入记账契约", <Syringe size={12} />, p.onInject, blocked)}
          {x.isGit &&
            (x.guardState === "installed"
              ? side("卸载", "卸载守卫", <ShieldOff size={12} />, p.onUninstallGuard, p.busy.guarding)
              : side(
                  p.busy.guarding ? "安装中" : x.guardState === "partial" ? "修复" : "安装",
                  "安装或修复守卫",
                  <ShieldCheck size={12} />,
                  p.onInstallGuard,
                  blocked || p.busy.guarding,
                ))}
          {x.isGit && side(p.busy.scanning ? "扫描中" : "扫描", "安全扫描", <ScanSearch size={12} />, p.onScan, blocked || p.busy.scanning)}
          {x.isGit &&
            remote &&
            side(
              p.busy.pushing ? "推送中" : isGithubRemote(remote) ? "GitHub 推送" : "推送",
              `受控推送：只把「${name}」推到它自己的远程仓库\n${remote}`,
              <Upload size={12} />,
              p.onPush,
              blocked || p.busy.pushing,
            )}
          {side("移除面板", "只移除项目面板，不删除磁盘文件", <X size={12} />, p.onRemovePanel, false, true)}
          <button className="pp-link" data-tip="进入进度：改动强度、版本节点与 GitHub" onClick={(e) => { e.stopPropagation(); p.onOpenProgress(); }}>
            <ChartLine size={12} />
            进度
          </button>
        </div>
      </div>
      {(x.injected ?? []).length > 0 && <ContractRows contracts={x.injected ?? []} removing={p.busy.removingContract} onRemove={p.onRemoveContract} />}
      <div className="pp-delete">
        <button className="btn sm danger" data-tip="删除整个项目目录（移入回收站）" onClick={p.onDeleteFiles}>
          <Trash2 size={12} />
          删除项目文件
        </button>
        <span className="muted">目录进回收站，可在回收站还原</span>
      </div>
      {showScan && <ScanReport isGit={!!x.isGit} scanning={p.busy.scanning} scan={p.scan} scanError={p.scanError} />}
    </article>
  );
}
