import { Plus } from "lucide-react";
import { AgentAvatar } from "../../components/AgentAvatar";
import type { SkillView } from "./skillModel";

/** The skill library, each skill with the agents it is assigned to. */
export function SkillList({
  list,
  selectedId,
  names,
  select,
  create,
}: {
  list: SkillView[];
  selectedId?: string;
  names: (ids: string[]) => string[];
  select: (s: SkillView) => void;
  create: () => void;
}) {
  return (
    <div className="panel">
      <div className="panel-head">
        <div className="panel-title">技能库</div>
        <button className="icon-btn" data-tip="新建技能" aria-label="新建技能" onClick={create}>
          <Plus size={15} />
        </button>
      </div>
      <div className="panel-body">
        <div className="section-head">
          技能 <span className="chip">{list.length}</span>
        </div>
        <div className="skill-list">
          {list.map((s) => (
            <button
              key={s.id}
              data-skill-id={s.id}
              className={`skill-item${selectedId === s.id ? " active" : ""}`}
              data-tip={s.agents.length ? `使用中的 Agent：${names(s.agents).join("、")}` : "尚未分配给任何 Agent"}
              onClick={() => select(s)}
            >
              <span className="skill-item-name">{s.name}</span>
              <span className="skill-item-sub">
                {s.agents.length} 个 Agent · {s.description || "无描述"}
              </span>
              <span className="skill-icons">
                {s.agents.length === 0
                  ? "未分配给 Agent"
                  : s.agents.slice(0, 6).map((id) => <AgentAvatar key={id} id={id} name={names([id])[0]} size={16} />)}
                {s.agents.length > 6 && `+${s.agents.length - 6}`}
              </span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
