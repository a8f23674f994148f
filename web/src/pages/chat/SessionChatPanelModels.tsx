// The chat panel's model button and its popup: the options an agent offers for one
// session, searchable when there are many, and the switch to another one.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import { filterModels, modelButtonState, MODEL_SEARCH_FROM, showsRawValue, switchedLabel, type ModelOptions } from "./chatModels";
import { readModelLabels, storeModelLabel } from "./chatStream";

export interface ModelPickerProps {
  agentId: string;
  /** The current session id ("" while the session is new). */
  sessionId: string;
  cwd: string;
  chatAgent: boolean;
  busy: boolean;
  readOnly: boolean;
  notify?: (tone: "info" | "error", text: string) => void;
}

export function ModelPicker({ agentId, sessionId, cwd, chatAgent, busy, readOnly, notify }: ModelPickerProps) {
  const modelKey = `${agentId}:${sessionId}`;
  const [options, setOptions] = useState<ModelOptions | null>(null);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState("");
  const [search, setSearch] = useState("");
  const [switching, setSwitching] = useState("");
  const [label, setLabel] = useState(() => readModelLabels()[modelKey] ?? "");
  // Answers are compared with the key that is current when they arrive: a new session
  // that got its id meanwhile asked for another key's models.
  const liveKey = useRef(modelKey);
  useEffect(() => {
    liveKey.current = modelKey;
  }, [modelKey]);
  const [shownKey, setShownKey] = useState(modelKey);
  if (shownKey !== modelKey) {
    // The label chosen for a new session was copied to its real key when the id arrived.
    setShownKey(modelKey);
    setLabel(readModelLabels()[modelKey] ?? label);
  }

  const { blocked, claudePlan, tip } = modelButtonState({ chatAgent, busy, agentId, readOnly });

  const openPopup = () => {
    if (blocked) return;
    setOpen(true);
    setError("");
    setSearch("");
    const key = modelKey;
    api
      .getSessionModels({ agentId, sessionId, cwd })
      .then((o) => {
        if (liveKey.current !== key) return;
        const loaded = o;
        setOptions(loaded);
        if (loaded.current) {
          storeModelLabel(key, loaded.current);
          setLabel(loaded.current);
        }
      })
      .catch((e: unknown) => {
        if (liveKey.current === key) setError(errorText(e));
      });
  };

  const pick = (value: string) => {
    if (!options || value === options.selected) {
      setOpen(false);
      return;
    }
    if (switching) return;
    setSwitching(value);
    const key = modelKey;
    api
      .setSessionModel({ agentId, sessionId, cwd, model: value })
      .then((o) => {
        if (liveKey.current !== key) return;
        const next = o;
        setOptions(next);
        storeModelLabel(key, next.current);
        setLabel(next.current);
        notify?.("info", `已切换模型：${switchedLabel(next, value)}`);
        setOpen(false);
      })
      .catch((e: unknown) => {
        if (liveKey.current === key) notify?.("error", errorText(e));
      })
      .finally(() => setSwitching(""));
  };

  const list = options ? filterModels(options.models, search) : [];
  return (
    <div className="chat-model-bar">
      <button
        type="button"
        className="chat-model"
        disabled={blocked}
        data-tip={tip}
        onClick={openPopup}
      >
        {options?.current || label || "模型"}
      </button>
      {open && (
        <div className="chat-model-pop" role="dialog" aria-label="切换模型">
          <div className="chat-model-head">
            切换模型
            <button type="button" aria-label="关闭模型列表" onClick={() => setOpen(false)}>
              ×
            </button>
          </div>
          {!options && !error && <div className="chat-empty">正在读取可用模型…</div>}
          {error && <div className="chat-error">{error}</div>}
          {options?.note && <div className="chat-empty">{options.note}</div>}
          {options && options.models.length > MODEL_SEARCH_FROM && (
            <input className="chat-model-search" autoFocus placeholder="搜索模型…" value={search} onChange={(e) => setSearch(e.target.value)} />
          )}
          {options && options.models.length === 0 && !options.note && <div className="chat-empty">这个 Agent 没有提供可切换的模型。</div>}
          {options && options.models.length > 0 && list.length === 0 && <div className="chat-empty">没有匹配的模型</div>}
          {list.map((m) => (
            <button
              key={m.value}
              type="button"
              className="chat-model-item"
              disabled={!!switching && m.value !== switching}
              aria-busy={m.value === switching}
              onClick={() => pick(m.value)}
            >
              <span>
                {m.label}
                {m.value === options?.selected ? " ✓" : ""}
                {m.value === switching ? " · 切换中…" : ""}
              </span>
              {showsRawValue(m) && <code className="chat-model-value">{m.value}</code>}
              {m.description && <small>{m.description}</small>}
            </button>
          ))}
          <div className="chat-empty">
            {claudePlan ? "只读模式（Plan）下 Claude 固定使用 Opus 模型；切回「可改文件」后可切换。" : "切换只影响当前会话；回复进行中需等本轮结束后再切换。"}
          </div>
        </div>
      )}
    </div>
  );
}
