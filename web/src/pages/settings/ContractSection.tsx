import { BookOpen } from "lucide-react";
import { useState } from "react";
import { ContractTemplateDialog } from "../../components/ContractTemplateDialog";
import type { SettingsContext, SettingsSection } from "./frame";
import { contractBadge, injectedProjects } from "./model";

function Body({ ctx }: { ctx: SettingsContext }) {
  const [open, setOpen] = useState(false);
  const projects = ctx.snapshot.projects ?? [];
  const name = projects[0]?.name || "示例项目";
  return (
    <div className="settings-stack">
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <BookOpen size={15} /> 全局记账契约
          </div>
          <button className="btn sm" onClick={() => setOpen(true)}>
            查看契约内容
          </button>
        </div>
        <div className="panel-body">
          <div className="settings-rows">
            <div className="settings-row">
              <span className="settings-key">契约覆盖</span>
              <span>
                {injectedProjects(projects)} / {projects.length} 个项目已注入
              </span>
            </div>
            <div className="settings-row">
              <span className="settings-key">写入文件</span>
              <span className="mono">AGENTS.md · CLAUDE.md · .trae/rules</span>
            </div>
          </div>
          <p className="muted settings-text">
            契约是写入项目 <code>AGENTS.md</code> / <code>CLAUDE.md</code> / <code>.trae/rules</code>{" "}
            的记账规则；人设和技能在「记忆与技能」页管理，注入时会自动合并进契约。单个项目的注入、升级和移除仍在「项目」页操作。
          </p>
        </div>
      </div>
      {open && <ContractTemplateDialog projectName={name} onClose={() => setOpen(false)} />}
    </div>
  );
}

export const contractSection: SettingsSection = {
  id: "contract",
  title: "记账契约",
  summary: "写入项目 AGENTS.md / CLAUDE.md 的记账规则",
  icon: BookOpen,
  badge: (ctx) => contractBadge(ctx.snapshot),
  Body,
};
