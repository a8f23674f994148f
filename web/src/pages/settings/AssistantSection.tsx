import { Lock, Sparkles } from "lucide-react";
import { useState } from "react";
import { api } from "../../api/native";
import type { AssistantStatus, Config } from "../../api/types";
import { useOptionalAssistant } from "../../assistant/AssistantProvider";
import { settingsPresets } from "../../assistant/presets";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";

export function assistantUsable(s: AssistantStatus | null): boolean {
  return !!s && s.enabled && (s.keyPresent || s.keySource === "local");
}

export function assistantLabel(s: AssistantStatus | null): string {
  if (!s) return "读取中…";
  if (!s.enabled) return "助理未启用";
  if (s.keySource === "local") return "本地端点";
  if (s.keyPresent) return "助理已连接";
  return "未配置 Key";
}

function sourceNote(s: AssistantStatus | null): string {
  switch (s?.keySource) {
    case "memory":
    case "keyring":
      return "已保存到系统凭据管理器";
    case "env":
      return "正在使用环境变量 PALIMAR_API_KEY";
    case "local":
      return "本地端点无需 Key";
    default:
      return "未配置";
  }
}

export function AssistantSection({ ctx }: { ctx: SettingsContext }) {
  const { notify } = useShell();
  const provider = useOptionalAssistant();
  // The page's one draft: a second copy here would save back keys changed since.
  const { draft } = ctx;
  const status = (ctx.status.assistant as AssistantStatus | undefined) ?? null;
  const setStatus = (s: AssistantStatus) => ctx.setStatus("assistant", s);
  const [key, setKey] = useState("");
  const edit = (change: Partial<Config>) => {
    for (const [k, v] of Object.entries(change)) ctx.setDraftKey(k, v);
  };

  const baseChanged = !!status && status.baseUrl !== String(draft.assistantBaseUrl ?? "");
  const { busy, run: guarded } = useAction(async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (e) {
      // A refused keyring change still changed what this run uses.
      const now = await api.assistantStatus().catch(() => null);
      if (now) setStatus(now);
      throw e;
    } finally {
      void provider?.refreshStatus();
    }
  }, notify);
  const save = () =>
    guarded(async () => {
      ctx.acceptSaved(await api.updateConfig({ ...ctx.changes(), assistantEnabled: true }));
      let st = await api.assistantStatus();
      if (key.trim()) {
        const typed = key.trim();
        setKey("");
        st = await api.assistantSetKey(typed);
      }
      setStatus(st);
      notify("ok", st.keyPresent ? `AI 助理已启用：${st.detail}` : "模型已保存；还没有 API Key，请在下方填入");
    });
  const clear = () =>
    guarded(async () => {
      setStatus(await api.assistantSetKey(null));
      notify("ok", "已清除保存的 API Key");
    });
  const test = () =>
    guarded(async () => {
      const reply = await api.assistantChat([{ role: "user", content: "只回复一句：连接正常" }]);
      notify("ok", `API 连接成功：${Array.from(reply).slice(0, 60).join("")}`);
    });

  return (
    <div className="panel assistant-settings">
      <div className="panel-head">
        <Sparkles size={15} />
        <h3>API 助理模型</h3>
        <span className={`chip${assistantUsable(status) ? " ok" : ""}`}>{status?.detail || "读取中…"}</span>
      </div>
      <p className="muted" data-tip="也兼容环境变量 PALIMAR_API_KEY。AI 助手在左侧「AI 助手」页使用这些配置。">
        任意 OpenAI 兼容接口。Key 保存到系统凭据管理器，只发往填入它时的 API 地址。
      </p>
      <div className="assistant-presets">
        {settingsPresets.map((p) => (
          <button key={p.name} className="chip" onClick={() => edit({ assistantBaseUrl: p.base, assistantModel: p.model })}>
            {p.name}
          </button>
        ))}
      </div>
      <div className="muted">点一下填入预设，也可以直接手填任意兼容地址</div>
      <label className="switch-row">
        <span>
          启用 API 助理
          <small className="muted">不启用时，审批闸门仍可手动填写提交信息，不影响其他功能。</small>
        </span>
        <input type="checkbox" aria-label="启用" checked={!!draft.assistantEnabled} onChange={(e) => edit({ assistantEnabled: e.target.checked })} />
      </label>
      <label>
        Base URL
        <input className="input assistant-base" placeholder="https://api.openai.com/v1" value={String(draft.assistantBaseUrl ?? "")} onChange={(e) => edit({ assistantBaseUrl: e.target.value })} />
      </label>
      <label>
        模型名
        <input className="input assistant-model" placeholder="gpt-4o-mini / deepseek-chat / …" value={String(draft.assistantModel ?? "")} onChange={(e) => edit({ assistantModel: e.target.value })} />
      </label>
      <label>
        API Key <span className="muted key-source">{sourceNote(status)}</span>
        <input
          className="input assistant-key"
          type="password"
          placeholder="sk-...（保存到系统凭据管理器）"
          value={key}
          onChange={(e) => setKey(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void save()}
        />
      </label>
      {baseChanged && !key.trim() && (
        <div className="assistant-warning">API 地址已更改：保存后旧密钥不会发往新地址，请重新填入 API Key。</div>
      )}
      <div className="row">
        <button className="btn primary sm" disabled={busy} onClick={() => void save()}>
          <Lock size={13} /> {busy ? "保存中…" : "保存并启用"}
        </button>
        <button className="btn sm" disabled={busy} onClick={() => void test()}>
          测试连接
        </button>
        <button className="btn sm" disabled={busy} onClick={() => void clear()}>
          清除
        </button>
      </div>
      <div className="muted">「保存并启用」会同时保存地址、模型并启用助手。当前状态：{status?.detail || "读取中…"}</div>
    </div>
  );
}

export const assistantSection: SettingsSection = {
  id: "assistant",
  title: "模型与 AI 助理",
  summary: "API 助理模型与密钥",
  icon: Sparkles,
  badge: (ctx) => {
    const s = (ctx.status.assistant as AssistantStatus | undefined) ?? null;
    return { text: assistantLabel(s), tone: assistantUsable(s) ? "ok" : "muted" };
  },
  loads: [{ key: "assistant", delay: 240, call: () => api.assistantStatus() }],
  Body: AssistantSection,
};
