import { MonitorUp, SlidersHorizontal } from "lucide-react";
import { api } from "../../api/native";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { SaveParamsButton, SwitchRow } from "./ApprovalSection";
import { AppearanceEditor } from "./AppearanceEditor";
import type { SettingsContext, SettingsSection } from "./frame";

function Body({ ctx }: { ctx: SettingsContext }) {
  const { notify } = useShell();
  const autostart = ctx.status.autostart === true;

  const { busy, run: toggleAutostart } = useAction(async () => {
    const now = await api.autostartSet(!autostart);
    ctx.setStatus("autostart", now === true);
    notify("ok", now ? "已加入开机启动" : "已取消开机启动");
  }, notify);

  return (
    <div className="settings-stack">
      <AppearanceEditor />
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <SlidersHorizontal size={15} /> 启动行为
          </div>
          <SaveParamsButton ctx={ctx} />
        </div>
        <div className="panel-body">
          <SwitchRow
            title="开机自动启动 Palimar"
            text="写入当前用户的 XDG 自动启动项（~/.config/autostart，不需要管理员权限）；关闭后立即移除。"
            box="启用"
            checked={autostart}
            disabled={busy}
            onChange={() => void toggleAutostart()}
          />
          <div className="settings-divider" />
          <SwitchRow
            title="启动时自动登记人设 Agent 的最近项目"
            text="默认关闭。关闭时启动只同步已登记项目，不会在第三方仓库里新建登记或写契约。"
            help="例子：Codex 最近在 ~/demo 工作过。开启后，下次启动会把 ~/demo 自动登记成项目并注入契约；关闭时只有你手动把 Codex 拖进人设池，才会登记它最近的目录。豆包/Codex 的聊天导出目录也会因此被当成项目，所以默认关闭。"
            box="启用"
            checked={!!ctx.draft.autoRegisterSessionProjects}
            onChange={(v) => ctx.setDraftKey("autoRegisterSessionProjects", v)}
          />
        </div>
      </div>
    </div>
  );
}

export const generalSection: SettingsSection = {
  id: "general",
  title: "通用与外观",
  summary: "主题、启动行为",
  icon: MonitorUp,
  badge: (ctx) => ({ text: ctx.snapshot.config?.autoRegisterSessionProjects ? "启动登记 开" : "启动登记 关", tone: "muted" }),
  loads: [{ key: "autostart", delay: 400, call: () => api.autostartStatus() }],
  Body,
};
