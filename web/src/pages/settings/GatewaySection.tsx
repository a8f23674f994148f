import { Cloud } from "lucide-react";
import { api } from "../../api/native";
import { useDialog } from "../../components/DialogProvider";
import { HelpTip } from "../../components/HelpTip";
import { copyText } from "../../lib/copy";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { SwitchRow } from "./ApprovalSection";
import type { SettingsContext, SettingsSection } from "./frame";
import { gatewayBadge, hijackFileCount, numberInput, type GatewayStatus } from "./model";

function Body({ ctx }: { ctx: SettingsContext }) {
  const { notify, refresh } = useShell();
  const dialog = useDialog();
  const { draft, setDraftKey } = ctx;
  const status = ctx.status.gateway as GatewayStatus | undefined;
  const hijack = ctx.hijack;
  const openaiBase = status?.openaiBase || "http://127.0.0.1:8787/v1";
  const anthropicBase = status?.anthropicBase || "http://127.0.0.1:8787";

  const { busy: restarting, run: saveAndRestart } = useAction(async () => {
    ctx.acceptSaved(await api.updateConfig(ctx.changes()));
    const s = await api.gatewayRestart();
    ctx.setStatus("gateway", s);
    if (s.running) notify("ok", `网关已监听 127.0.0.1:${s.port}`);
    else notify("info", "网关已关闭");
  }, notify);

  const copy = async (text: string, what: string) => {
    if (await copyText(text)) notify("ok", `已复制 ${what} 网关地址`);
    else notify("error", "复制失败");
  };

  const { busy: takeoverBusy, run: runTakeover } = useAction(async (enable: boolean) => {
    const port = numberInput(String(draft.gatewayPort ?? ""), 8787) || 8787;
    const h = await (enable ? api.gatewayHijackEnable(port) : api.gatewayHijackDisable());
    ctx.setHijack(h);
    if (h.enabled) notify("ok", `已接管 ${h.entries ?? 0} 处 Base URL，涉及 ${hijackFileCount(h)} 个配置文件；新会话生效`);
    else notify("info", "已恢复原始 Base URL 配置");
    await refresh();
  }, notify);
  const takeover = async () => {
    const enable = !hijack?.enabled;
    const ok = await dialog.confirm(
      enable
        ? {
            title: "接管 Agent 网关",
            message: "将检测 Claude Code / OpenCode / Codex 的本地配置，把 Base URL 改到 Palimar 网关，并保留密钥、模型等其他字段。修改前会自动备份，关闭时可恢复。继续？",
            confirmText: "开启接管",
          }
        : {
            title: "恢复 Agent 原始配置",
            message: "将把 Base URL 恢复为接管前的值（只恢复仍等于 Palimar 注入值的字段）。继续？",
            confirmText: "恢复",
            danger: true,
          },
    );
    if (ok) await runTakeover(enable);
  };

  const chip = status ? (status.running ? { text: `运行中 · :${status.port}`, tone: "ok" } : { text: "已关闭", tone: "muted" }) : { text: "读取中…", tone: "muted" };
  return (
    <div className="settings-stack">
      <div className="panel gateway-panel">
        <div className="panel-head">
          <div className="panel-title">
            <Cloud size={15} /> 用量网关
          </div>
          <span className={`chip ${chip.tone}`}>{chip.text}</span>
        </div>
        <div className="panel-body">
          <p className="muted settings-text">
            本机 Agent 统一计量；默认开启，换电脑也随应用启动。{" "}
            <HelpTip text="网关只做本地转发与用量记录，不修改请求内容；关闭后 Agent 仍可直连上游，但不会计入用量。" />
          </p>
          <SwitchRow
            title="本机网关"
            text={`${status?.detail ?? "读取中…"} 今日 ${status?.requestsToday ?? 0} 次请求 · ${status?.tokensToday ?? 0} tok${status?.estimatedToday ? ` · ${status.estimatedToday} 次未计量` : ""}`}
            box="启用"
            checked={!!draft.gatewayEnabled}
            onChange={(v) => setDraftKey("gatewayEnabled", v)}
          />
          <div className="settings-grid">
            <label className="field">
              <span className="field-label">端口</span>
              <input
                className="input"
                type="number"
                name="gatewayPort"
                value={String(draft.gatewayPort ?? 8787)}
                onChange={(e) => setDraftKey("gatewayPort", numberInput(e.target.value, 8787) || 8787)}
              />
            </label>
            <label className="field">
              <span className="field-label">OpenAI 上游（Base URL）</span>
              <input
                className="input"
                name="gatewayOpenaiUpstream"
                placeholder="https://api.openai.com/v1"
                value={String(draft.gatewayOpenaiUpstream ?? "")}
                onChange={(e) => setDraftKey("gatewayOpenaiUpstream", e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">Anthropic 上游（Base URL）</span>
              <input
                className="input"
                name="gatewayAnthropicUpstream"
                placeholder="https://api.anthropic.com"
                value={String(draft.gatewayAnthropicUpstream ?? "")}
                onChange={(e) => setDraftKey("gatewayAnthropicUpstream", e.target.value)}
              />
            </label>
          </div>
          <div className="settings-actions">
            <button className="btn sm primary" disabled={restarting} onClick={() => void saveAndRestart()}>
              {restarting ? "重启中…" : "保存并重启网关"}
            </button>
            {status?.running && (
              <>
                <button className="btn sm" onClick={() => void copy(status.openaiBase ?? "", "OpenAI")}>
                  复制 OpenAI 地址
                </button>
                <button className="btn sm" onClick={() => void copy(status.anthropicBase ?? "", "Anthropic")}>
                  复制 Anthropic 地址
                </button>
              </>
            )}
          </div>
          <p className="muted settings-text gateway-route">
            要让请求真正经过网关：Palimar 启动的 CLI 会自动注入 OPENAI_BASE_URL / ANTHROPIC_BASE_URL；GUI/IDE Agent 需要在厂商设置里把自定义 API 地址改成{" "}
            <code>{openaiBase}</code> 或 <code>{anthropicBase}</code>。想按项目归属，用 /p/&lt;项目&gt;/v1 前缀。如果系统环境变量里已经设置了 OPENAI_BASE_URL，Palimar
            不会覆盖它，请先删除或改成网关地址，否则请求会直连上游、不产生网关数据。
          </p>
          <div className="settings-divider" />
          <div className="switch-row settings-switch takeover-row">
            <div className="settings-switch-text">
              <div className="settings-switch-title">Agent 自动走网关（可恢复）</div>
              <div className="muted">
                自动检测 Claude Code / OpenCode / Codex 的 Base URL，改成 Palimar 网关；只改地址，保留密钥、模型和其他配置。修改前备份，关闭时恢复原值。
              </div>
              <div className="muted takeover-state">
                {hijack?.enabled ? `已接管 ${hijack.entries ?? 0} 处，涉及 ${hijackFileCount(hijack)} 个文件；新会话生效。` : "WorkBuddy 的模型地址可能保存在加密存储中，暂不自动修改。"}
              </div>
            </div>
            <button className={`btn sm ${hijack?.enabled ? "danger" : "primary"}`} disabled={takeoverBusy} onClick={() => void takeover()}>
              {takeoverBusy ? "处理中…" : hijack?.enabled ? "恢复原配置" : "开启接管"}
            </button>
          </div>
          <p className="muted settings-text">
            接管会保留原 URL 的路径，并按 provider 各自转发上游；OpenCode 内置的 opencode/* 也会写入 provider 覆盖。无法自定义 Base URL 的客户端仍会直连，网关统计不到。
          </p>
        </div>
      </div>
    </div>
  );
}

export const gatewaySection: SettingsSection = {
  id: "gateway",
  title: "用量网关",
  summary: "本机统一计量、端口与上游地址",
  icon: Cloud,
  badge: (ctx) => gatewayBadge(ctx.status.gateway as GatewayStatus | undefined),
  loads: [{ key: "gateway", delay: 320, call: () => api.gatewayStatus() }],
  Body,
};
