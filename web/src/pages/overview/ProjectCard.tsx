import { ChartLine, FolderOpen, GripVertical, ListPlus, PenLine, ShieldCheck, ShieldOff, Syringe, Timer, Trash2 } from "lucide-react";
import type { KeyboardEvent, MouseEvent, ReactNode } from "react";
import type { Project, ProjectTiming, UsageRow } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { projectAbbreviation } from "../../lib/format";
import { shortenPath } from "../../lib/paths";
import { ChipRows } from "./ChipRows";
import { overviewTimeChip, overviewTokenChip } from "./model";

export interface ProjectCardProps {
  project: Project;
  todoCount: number;
  usage?: UsageRow;
  timing?: ProjectTiming;
  dragging?: boolean;
  onOpen: () => void;
  onOpenFolder: () => void;
  onInject: () => void;
  onProgress: () => void;
  onRemove: () => void;
  onAddTodo: () => void;
  onRename: () => void;
}

export function ProjectCard(p: ProjectCardProps) {
  const project = p.project;
  const contracts = (project.injected ?? []).filter((i) => i.injected).length;
  const tokens = overviewTokenChip(p.usage, project);
  const time = overviewTimeChip(p.timing);
  const onKey = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      p.onOpen();
    }
  };
  const action = (label: string, title: string, icon: ReactNode, run: () => void, danger = false) => (
    <button
      className={`card-action${danger ? " danger" : ""}`}
      data-tip={title}
      onClick={(e: MouseEvent) => {
        e.stopPropagation();
        run();
      }}
    >
      {icon}
      {label}
    </button>
  );
  return (
    <article
      className={`project-card${p.dragging ? " is-dragging" : ""}`}
      data-project-id={project.id}
      role="button"
      tabIndex={0}
      data-tip="进入项目"
      onClick={p.onOpen}
      onKeyDown={onKey}
    >
      <div className="pc-top">
        <span className="pc-badge">{projectAbbreviation(project)}</span>
        <div className="pc-name">
          <strong>{project.alias || project.name}</strong>
          <span className="pc-counts">
            {project.entryCount ?? 0} 条 · {contracts} 契约 · {p.todoCount} 待办
          </span>
        </div>
        <span className="pc-grip" aria-label="长按拖动排序" data-tip="长按拖动排序">
          <GripVertical size={15} />
        </span>
      </div>
      <ChipRows>
        {project.isGit && project.dirty && <span className="chip warn">未提交</span>}
        {project.guardInstalled ? (
          <span className="chip ok" data-tip="守卫已安装">
            <ShieldCheck size={12} />
            守卫
          </span>
        ) : (
          <span className="chip danger" data-tip="守卫未安装">
            <ShieldOff size={12} />
            守卫
          </span>
        )}
        {project.isGit ? <span className="chip mono">{project.currentVersion || "—"}</span> : <span className="chip muted">非 Git 仓库</span>}
        <span className={`chip${tokens.violet ? " violet" : ""}`} data-tip={tokens.title}>
          {tokens.text}
        </span>
        <span className={`chip${time.muted ? " muted" : " info"}`} data-tip={time.title}>
          <Timer size={12} />
          {time.text}
        </span>
      </ChipRows>
      <div className="pc-path mono" data-tip={project.path}>
        {shortenPath(project.path, 46)}
      </div>
      <div className={`pc-summary${project.lastSummary ? "" : " muted"}`}>
        {project.lastSummary || "尚无账本记录。向该项目注入记账契约后，Agent 会在工作结束时自动写入。"}
      </div>
      {project.lastAgent && (
        <div className="pc-agent">
          <AgentAvatar id={project.lastAgentId || project.lastAgent} name={project.lastAgent} size={16} />
          上次接手：{project.lastAgent}
        </div>
      )}
      <div className="pc-actions">
        {action("待办", "为该项目登记待办", <ListPlus size={12} />, p.onAddTodo)}
        {action("目录", "打开项目目录", <FolderOpen size={12} />, p.onOpenFolder)}
        {action("改名", "修改显示名与备注，不改磁盘目录", <PenLine size={12} />, p.onRename)}
        {action("注入", "注入记账契约", <Syringe size={12} />, p.onInject)}
        {action("折线", "查看折线与进度", <ChartLine size={12} />, p.onProgress)}
        {action("移除", "移除项目面板（不删文件）", <Trash2 size={12} />, p.onRemove, true)}
      </div>
    </article>
  );
}
