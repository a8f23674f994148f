import { FolderPlus, Radar, Sparkles, Undo2 } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../../api/native";
import type { Project, Snapshot } from "../../api/types";
import { ContractInjectDialog } from "../../components/ContractInjectDialog";
import { useDialog } from "../../components/DialogProvider";
import { ProjectFilterBar } from "../../components/ProjectFilterBar";
import { rowFor, type SortMode } from "../../lib/projectRows";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { filterAndSortProjects, outdatedContracts } from "./model";
import { ProjectBriefDialog } from "./ProjectBriefDialog";
import { ProjectPanel } from "./ProjectPanel";
import { useDelayedTrash } from "./useDelayedTrash";
import { useProjectPanelActions } from "./useProjectPanelActions";

export function ProjectsPage({ snapshot: s, focusProjectId }: { snapshot: Snapshot; focusProjectId: string }) {
  const p = useShell();
  const dialog = useDialog();
  const { notify, refresh } = p;
  const [query, setQuery] = useState("");
  const [sortMode, setSortMode] = useState<SortMode>("default");
  const [agentFilter, setAgentFilter] = useState("");
  const [briefFor, setBriefFor] = useState<Project | null>(null);
  const [injectFor, setInjectFor] = useState<Project | null>(null);
  const trash = useDelayedTrash();
  const pending = trash.pending;
  const panels = useProjectPanelActions(s);

  // Focus a project the shell asked for; the card may not be drawn yet.
  useEffect(() => {
    if (!focusProjectId) return;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const look = () => {
      const el = document.querySelector<HTMLElement>(`.project-panel[data-project-id="${CSS.escape(focusProjectId)}"]`);
      if (el) {
        el.scrollIntoView({ behavior: "smooth", block: "center" });
        el.classList.add("project-flash");
        setTimeout(() => el.classList.remove("project-flash"), 1800);
      } else if (tries++ < 30) timer = setTimeout(look, 70);
    };
    timer = setTimeout(look, 60);
    return () => clearTimeout(timer);
  }, [focusProjectId]);

  const projects = s.projects ?? [];
  const list = filterAndSortProjects(s, query, agentFilter, sortMode).filter((x) => x.id !== pending?.project.id);
  const outdated = outdatedContracts(projects);
  const outdatedCount = projects.reduce((n, x) => n + (x.injected ?? []).filter((i) => i.outdated).length, 0);

  const upgrade = async () => {
    const ok = await dialog.confirm({
      title: "升级旧版契约",
      message: `将升级 ${outdatedCount} 个旧版契约。每个文件会先备份，再替换其中的契约段落；文件其余内容保持不变。`,
      confirmText: "升级",
    });
    if (!ok) return;
    await upgradeAll(outdated);
  };
  const { busy: upgrading, run: upgradeAll } = useAction(async (items: typeof outdated) => {
    let upgraded = 0;
    for (const item of items) {
      await api.injectContract(item.projectId, item.agentIds, false);
      upgraded += item.agentIds.length;
    }
    notify("ok", `已升级 ${upgraded} 个契约`);
    await refresh();
  }, notify);

  const panelFor = (x: Project) => {
    const name = x.alias || x.name;
    return (
      <ProjectPanel
        key={x.id}
        project={x}
        agents={s.agents ?? []}
        usage={rowFor(s.usage ?? [], x, projects)}
        timing={rowFor(s.timing ?? [], x, projects)}
        scan={panels.scans[x.id]}
        scanError={panels.scanErrors[x.id]}
        busy={panels.busyFor(x)}
        {...panels.actionsFor(x)}
        onBrief={() => setBriefFor(x)}
        onInject={() => setInjectFor(x)}
        onDeleteFiles={async () => {
          const ok = await dialog.confirm({
            title: "删除项目文件",
            message: `把「${name}」的整个目录移入回收站？\n\n会先同步移除注入的契约段落和人设规则文件；账本历史先备份再清理；目录可从回收站还原。`,
            confirmText: "删除文件",
            danger: true,
          });
          if (ok) trash.schedule(x);
        }}
      />
    );
  };

  return (
    <div className="projects-page">
      <div className="projects-toolbar">
        <button className="btn" onClick={p.onDiscover}>
          <Radar size={14} />
          自动发现项目
        </button>
        <button className="btn primary" onClick={() => void p.onAddProject()}>
          <FolderPlus size={14} />
          添加项目目录
        </button>
        {outdatedCount > 0 && (
          <div
            className="upgrade-group"
            data-tip="新版契约会要求 Agent 在会话开始时读取 Inbox 里的项目指令与待办，并把 todo_update 写回账本；升级前会先备份文件。"
          >
            <span className="chip warn">{outdatedCount} 个旧版契约</span>
            <button className="btn sm" disabled={upgrading} onClick={upgrade}>
              <Sparkles size={13} />
              {upgrading ? "升级中…" : "一键升级"}
            </button>
          </div>
        )}
      </div>
      <ProjectFilterBar
        query={query}
        onQuery={setQuery}
        sortMode={sortMode}
        onSortMode={setSortMode}
        agents={s.agents ?? []}
        agentFilter={agentFilter}
        onAgentFilter={setAgentFilter}
        onOpenPath={p.onOpenPath}
      />
      {pending && (
        <div className="delete-countdown">
          <div>
            <strong>「{pending.project.alias || pending.project.name}」将在 {trash.seconds} 秒后移入项目垃圾桶</strong>
            <div className="muted">项目目录会移入回收站（可还原）；账本历史先备份再删除。</div>
          </div>
          <button className="btn sm" onClick={trash.undo}>
            <Undo2 size={13} />
            撤回
          </button>
        </div>
      )}
      {projects.length === 0 ? (
        <div className="empty">
          <div className="empty-icon">
            <FolderPlus size={22} />
          </div>
          <h3>登记第一个项目</h3>
          <p>
            Palimar 只会向你登记的项目注入契约、安装守卫、写入账本记录。自动发现只读取各 Agent 会话里记录的工作目录，不做全盘扫描；也可以手动选择目录。
          </p>
          <div className="row">
            <button className="btn" onClick={p.onDiscover}>
              自动发现项目
            </button>
            <button className="btn primary" onClick={() => void p.onAddProject()}>
              手动选择目录
            </button>
          </div>
        </div>
      ) : list.length === 0 ? (
        <div className="empty">
          <h3>没有匹配的项目</h3>
          <p>试试项目名、显示名、路径或项目内文件名；也可以清空 Agent 筛选。</p>
        </div>
      ) : (
        <div className="project-list">{list.map(panelFor)}</div>
      )}
      {injectFor && (
        <ContractInjectDialog project={injectFor} agents={s.agents ?? []} notify={notify} onClose={() => setInjectFor(null)} onDone={refresh} />
      )}
      {briefFor && <ProjectBriefDialog project={briefFor} notify={notify} onClose={() => setBriefFor(null)} onSaved={() => void refresh()} />}
    </div>
  );
}
