import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { AssistantStatus, Config } from "../../api/types";
import { configKey, pagePresets } from "../../assistant/presets";
import type { Notify } from "../../components/ToastStack";
import { useAction } from "../../lib/useAsync";

export function ModelSetup({
  config,
  status,
  onSaved,
  onOpenSettings,
  notify,
}: {
  config?: Config;
  status: AssistantStatus | null;
  onSaved: () => Promise<void>;
  onOpenSettings: () => void;
  notify: Notify;
}) {
  const [draft, setDraft] = useState<Config>(() => ({ ...(config ?? {}) }));
  const [key, setKey] = useState("");
  const [note, setNote] = useState("");
  // A new snapshot's settings replace the draft until the user edits it; an edit stays
  // until it is saved, however often the snapshot is reloaded meanwhile.
  const [dirty, setDirty] = useState(false);
  const [seenConfig, setSeenConfig] = useState(() => configKey(config));
  const configText = configKey(config);
  if (seenConfig !== configText) {
    setSeenConfig(configText);
    if (!dirty) setDraft({ ...(config ?? {}) });
  }
  // Only what the user changed is sent: the rest of the settings may have changed since.
  const [changes, setChanges] = useState<Config>({});
  const edit = (change: Partial<Config>) => {
    setDirty(true);
    setDraft((d) => ({ ...d, ...change }));
    setChanges((c) => ({ ...c, ...change }));
  };
  const ready = !!status && status.enabled && status.keyPresent && !!status.model;
  const { busy: testing, run: runTest } = useAction(async () => {
    try {
      const saved = await api.updateConfig({ ...changes, assistantEnabled: true });
      setDraft(saved);
      setChanges({});
      setDirty(false);
      let st = await api.assistantStatus();
      if (key.trim()) {
        st = await api.assistantSetKey(key.trim());
        setKey("");
      }
      await onSaved();
      if (!st.keyPresent) {
        setNote("模型已保存，但还没有 API Key（本地模型可忽略）");
        notify("info", "模型已保存；请填写 API Key 后再测试");
        return;
      }
      const reply = await api.assistantChat([{ role: "user", content: "只回复一句：连接正常" }]);
      setNote(`连接成功：${Array.from(reply).slice(0, 80).join("")}`);
      notify("ok", "AI 助理连接成功");
    } catch (e) {
      // The reason stays under the button after the toast has gone.
      setNote(errorText(e));
      await onSaved();
      throw e;
    }
  }, notify);
  const saveAndTest = async () => {
    setNote("");
    await runTest();
  };
  return (
    <div className="assistant-setup">
      <div>
        {ready ? (
          <>
            <strong>{status?.model || "已连接"}</strong> 已连接 · {status?.detail}
          </>
        ) : (
          <>
            <strong>未配置模型</strong> 填写 Base URL、模型名与 API Key 后即可对话
          </>
        )}
      </div>
      <label>
        供应商预设
        <select
          value=""
          onChange={(e) => {
            const p = pagePresets.find((x) => x.name === e.target.value);
            if (p) edit({ assistantBaseUrl: p.base, assistantModel: p.model });
          }}
        >
          <option value="">选择供应商预设…</option>
          {pagePresets.map((p) => (
            <option key={p.name} value={p.name}>
              {p.name} · {p.model}
            </option>
          ))}
        </select>
      </label>
      <label>
        Base URL
        <input className="input" placeholder="https://api.openai.com/v1" value={String(draft.assistantBaseUrl ?? "")} onChange={(e) => edit({ assistantBaseUrl: e.target.value })} />
      </label>
      <label>
        模型名
        <input className="input" placeholder="deepseek-chat" value={String(draft.assistantModel ?? "")} onChange={(e) => edit({ assistantModel: e.target.value })} />
      </label>
      <label>
        API Key
        <input
          className="input"
          type="password"
          placeholder="保存到系统凭据管理器"
          value={key}
          onChange={(e) => setKey(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void saveAndTest()}
        />
      </label>
      <button className="btn primary sm" disabled={testing} onClick={() => void saveAndTest()}>
        {testing ? "测试中…" : "保存并测试"}
      </button>
      {note && <div className="assistant-note">{note}</div>}
      <div className="muted">Key 保存到系统凭据管理器，不写入配置文件；更换 API 地址后需要重新填入。也可以在设置页统一管理。</div>
      <button className="btn sm" onClick={onOpenSettings}>
        打开设置
      </button>
    </div>
  );
}
