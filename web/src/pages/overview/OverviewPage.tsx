import { Activity, CalendarClock, Clock3, FolderKanban, Plus, Radar, Bot, FolderPlus } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import type { Snapshot } from "../../api/types";
import { ProjectFilterBar } from "../../components/ProjectFilterBar";
import { formatMinutes, formatRelativeTime } from "../../lib/format";
import { matchesQuery, rowFor, type SortMode } from "../../lib/projectRows";
import { recentProjectRank, saveRecentProjects, touchRecentProject } from "../../lib/recent";
import { useShell } from "../../shell/context";
import { ActivityTimeline } from "./ActivityTimeline";
import { isOpenTodo, loadOverviewOrder, mergeOverviewOrder, projectTodoCount, saveOverviewOrder, sortProjects } from "./model";
import { ProjectCard } from "./ProjectCard";
import { QuickPanels } from "./QuickPanels";
import { useCardDrag } from "./useCardDrag";
import { useCardsInView } from "./useCardsInView";

export function OverviewPage({ snapshot: s }: { snapshot: Snapshot }) {
  const p = useShell();
  const projects = s.projects ?? [];
  const [stored, setStored] = useState(loadOverviewOrder);
  const [query, setQuery] = useState("");
  const [sortMode, setSortMode] = useState<SortMode>("default");
  const grid = useRef<HTMLDivElement>(null);
  const merged = useMemo(() => mergeOverviewOrder(stored, s.projects ?? []), [stored, s.projects]);
  const dragAllowed = query.trim() === "" && sortMode === "default";
  const drag = useCardDrag(grid, dragAllowed, merged, (order) => {
    saveOverviewOrder(order);
    saveRecentProjects(order);
    setStored(order);
  });

  const byId = new Map(projects.map((x) => [x.id, x]));
  let list = (drag.liveOrder ?? merged).map((id) => byId.get(id)).filter((x): x is NonNullable<typeof x> => !!x);
  if (!drag.liveOrder) {
    list = list.filter((x) => matchesQuery(x, query));
    list = sortProjects(list, sortMode, s, (x) => recentProjectRank(x.id));
  }
  const shown = useCardsInView(grid, list.length);

  const entries = s.entries ?? [];
  const newest = entries.reduce<string>((m, e) => (e.timestamp > m ? e.timestamp : m), "");
  const openTodos = (s.todos ?? []).filter(isOpenTodo);
  const today = s.stats?.todayMinutes ?? 0;
  const guards = projects.filter((x) => x.guardInstalled).length;
  const recent = [...entries].sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0)).slice(0, 4);
  const firstProject = projects[0]?.id;

  return (
    <div className="overview">
      <div className="stat-strip">
        <Stat icon={<FolderKanban size={16} />} label="项目账本" value={`${s.stats?.totalProjects ?? 0}`} unit="个" foot={`${guards} 个守卫已安装`} />
        <Stat
          icon={<Activity size={16} />}
          label="累计记录"
          value={`${s.stats?.totalEntries ?? 0}`}
          foot={newest ? `最近更新 ${formatRelativeTime(newest)}` : "等待第一条记录"}
        />
        <Stat icon={<CalendarClock size={16} />} label="近 7 天新增" value={`${s.stats?.entriesLast7d ?? 0}`} foot="Agent 自动记账 + 手动速记" />
        <Stat
          icon={<Clock3 size={16} />}
          label="今日时长"
          value={formatMinutes(today)}
          foot={today > 0 ? "按账本活动节奏估算" : openTodos.length ? `${openTodos.length} 条待办未完成` : "今天还没有新的账本活动"}
        />
      </div>

      <div className="overview-grid">
        <div className="overview-main">
          <div className="section-head">
            项目账本 <span className="count">{list.length}</span>
            <span className="spacer" />
            <button className="btn sm" onClick={() => void p.onAddProject()}>
              <Plus size={13} />
              添加项目
            </button>
          </div>
          {projects.length === 0 ? (
            <Onboarding />
          ) : (
            <>
              <ProjectFilterBar
                query={query}
                onQuery={setQuery}
                sortMode={sortMode}
                onSortMode={setSortMode}
                showAgentFilter={false}
                onOpenPath={p.onOpenPath}
              />
              <div className="project-grid" ref={grid} onPointerDown={drag.onPointerDown} onClickCapture={drag.onClickCapture}>
                {list.slice(0, shown).map((x) => (
                  <ProjectCard
                    key={x.id}
                    project={x}
                    todoCount={projectTodoCount(s.todos ?? [], x)}
                    usage={rowFor(s.usage ?? [], x, projects)}
                    timing={rowFor(s.timing ?? [], x, projects)}
                    dragging={drag.draggingId === x.id}
                    onOpen={() => p.onOpenProject(x.id)}
                    onOpenFolder={() => p.onOpenPath(x.path)}
                    onInject={() => {
                      p.onSelectProject(x.id);
                      touchRecentProject(x.id);
                      p.onNavigate("projects");
                    }}
                    onProgress={() => {
                      p.onSelectProject(x.id);
                      touchRecentProject(x.id);
                      p.onNavigate("progress");
                    }}
                    onRemove={() => void p.onRemoveProject(x)}
                    onAddTodo={() => p.onAddTodo(x.id)}
                    onRename={() => void p.onRenameProject(x)}
                  />
                ))}
              </div>
            </>
          )}
        </div>
        <aside className="overview-side">
          <QuickPanels snapshot={s} onQuickTodo={() => firstProject && p.onAddTodo(firstProject)} />
          <div className="panel overview-activity">
            <div className="panel-head">
              <div className="panel-title">
                <Activity size={15} />
                最近活动 <span className="nav-count">{recent.length}</span>
              </div>
            </div>
            <div className="panel-body">
              <ActivityTimeline entries={recent} onDelete={(id) => void p.onDeleteEntry(id)} />
            </div>
          </div>
        </aside>
      </div>
    </div>
  );
}

function Stat({ icon, label, value, unit, foot }: { icon: React.ReactNode; label: string; value: string; unit?: string; foot: string }) {
  return (
    <div className="stat">
      <div className="stat-label">
        <span className="stat-icon">{icon}</span>
        {label}
      </div>
      <div className="stat-value">
        {value}
        {unit && <small>{unit}</small>}
      </div>
      <div className="stat-foot">{foot}</div>
    </div>
  );
}

function Onboarding() {
  const p = useShell();
  const steps = [
    ["STEP 01", "登记项目目录", "工作台只记录你明确授权的项目，不扫描全盘。"],
    ["STEP 02", "注入记账契约", "向 CLAUDE.md / AGENTS.md 等注入记录指令，只追加不覆盖。"],
    ["STEP 03", "Agent 自动记账", "会话结束时写入 ledger.jsonl，折线与版本节点实时更新。"],
  ];
  return (
    <div className="onboarding panel">
      <div className="panel-body">
        <h2>从第一条账本记录开始</h2>
        <p className="muted">
          Palimar 不替代任何 Agent，而是把「做了什么、版本走到哪」沉淀为一条可回溯的时间线。 登记一个项目，注入记账契约，然后照常让 Agent 干活。
        </p>
        <div className="onboarding-steps">
          {steps.map(([step, title, text]) => (
            <div key={step} className="onboarding-step">
              <span className="mono muted">{step}</span>
              <strong>{title}</strong>
              <span className="muted">{text}</span>
            </div>
          ))}
        </div>
        <div className="row">
          <button className="btn primary" onClick={p.onDiscover}>
            <Radar size={14} />
            自动发现项目
          </button>
          <button className="btn" onClick={() => void p.onAddProject()}>
            <FolderPlus size={14} />
            手动选择目录
          </button>
          <button className="btn ghost" onClick={() => p.onNavigate("agents")}>
            <Bot size={14} />
            看看检测到哪些 Agent
          </button>
        </div>
      </div>
    </div>
  );
}
