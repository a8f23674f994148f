import { Plus, Trash2, X } from "lucide-react";
import type { PointerEvent } from "react";
import { AgentAvatar } from "../../components/AgentAvatar";
import { UNASSIGNED, type PersonaPoolView } from "./personaModel";

/** The pools as drop targets, each with its agents; a new pool is the last card. */
export function PoolCards({
  pools,
  poolId,
  dropTarget,
  agentName,
  press,
  selectPool,
  renamePool,
  deletePool,
  assign,
  createPool,
}: {
  pools: PersonaPoolView[];
  poolId: string;
  dropTarget: string;
  agentName: (id: string) => string;
  press: (e: PointerEvent, agentId: string) => void;
  selectPool: (p: PersonaPoolView) => void;
  renamePool: (p: PersonaPoolView) => void;
  deletePool: (p: PersonaPoolView) => void;
  assign: (agentId: string, target: string) => void;
  createPool: () => void;
}) {
  return (
    <div className="pools-grid">
      {pools.map((p) => (
        <div
          key={p.id}
          className={`pool-card${p.id === poolId ? " active" : ""}${dropTarget === p.id ? " drop-target" : ""}`}
          data-agent-drop={p.id}
          data-pool-id={p.id}
          onClick={() => selectPool(p)}
        >
          <div className="pool-card-head">
            <span className="pool-card-name">{p.name}</span>
            <button
              className="btn sm ghost"
              onClick={(e) => {
                e.stopPropagation();
                renamePool(p);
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
                deletePool(p);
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
                    assign(id, UNASSIGNED);
                  }}
                >
                  <X size={11} />
                </button>
              </span>
            ))}
          </div>
        </div>
      ))}
      <button className="pool-card new-pool" onClick={createPool}>
        <Plus size={18} /> 新建人设池
      </button>
    </div>
  );
}
