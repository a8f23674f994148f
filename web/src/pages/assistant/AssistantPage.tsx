import { Bot, CalendarClock, Copy, FolderOpen, ListTodo, MessageSquarePlus, NotebookPen, PanelRightClose, PanelRightOpen, RefreshCw, Search, Send, Settings, Shield, ShieldCheck, Sparkles, Trash2, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { errorText, listen } from "../../api/bridge";
import { api } from "../../api/native";
import type { AssistantStatus, AssistantTask, Attachment, Config, Snapshot } from "../../api/types";
import { AttachmentChips, AttachmentPickButton, AttachmentViewer } from "../../attachments/AttachmentViews";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import type { AssistantMode, ChatMessage } from "../../assistant/conversations";
import { useAssistant } from "../../assistant/AssistantProvider";
import { copyText } from "../../lib/copy";
import { formatRelativeTime } from "../../lib/format";
import { parentDirectory } from "../../lib/paths";
import { touchRecentProject } from "../../lib/recent";
import { useAction } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { useShell } from "../../shell/context";
import { configKey } from "../../assistant/presets";
import { pagePresets } from "../../assistant/presets";
import { lastErrorOf } from "../../lib/todoOutcome";
import { filterConversations, groupByDay, openTodosForPanel, projectOfTodo, recentActions, replyToast, RUNNING_STAGES, slowHint, stageLabel, TODO_DRAG_TYPE } from "./assistantView";

const modes: { id: AssistantMode; label: string; description: string; icon: LucideIcon }[] = [
  { id: "read", label: "只读", description: "只能查询项目和账本", icon: Shield },
  { id: "manage", label: "管理", description: "可改待办、人设、任务人设、技能", icon: Bot },
  { id: "execute", label: "执行", description: "可运行命令、读写文件、联网下载、安装技能并启动 Agent", icon: Sparkles },
];

const suggestions: { icon: LucideIcon; label: string; prompt: string }[] = [
  { icon: CalendarClock, label: "总结最近 7 天进展", prompt: "总结最近 7 天的账本记录和项目进展，并给我下一步建议" },
  { icon: ListTodo, label: "列出未完成待办", prompt: "列出未完成待办，并按紧急程度和项目分组" },
  { icon: ShieldCheck, label: "检查待审批提交", prompt: "检查当前待审批的提交建议，告诉我风险和需要先处理哪几条" },
  { icon: NotebookPen, label: "写一条速记", prompt: "帮我把今天最重要的一件事写成一条速记" },
];

function modeOf(id: string) {
  return modes.find((m) => m.id === id) ?? modes[1];
}

export function AssistantPage({ snapshot }: { snapshot: Snapshot }) {
  const a = useAssistant();
  const { notify, refresh, onNavigate } = useShell();
  const [tasks, setTasks] = useState<AssistantTask[]>([]);
  const [tab, setTab] = useState<"context" | "setup">("context");
  const [dropActive, setDropActive] = useState(false);
  const [showAllActions, setShowAllActions] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [pending, setPending] = useState<Attachment[]>([]);
  const [preview, setPreview] = useState<Attachment | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [seconds, setSeconds] = useState(0);
  const closePreview = useCallback(() => setPreview(null), []);
  const attach = useAttachmentInput((items) => setPending((p) => [...p, ...items]), notify, "assistant-composer");
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const feedRef = useRef<HTMLDivElement>(null);
  const mode = modeOf(a.mode);
  const current = a.conversations.find((c) => c.id === a.activeId);
  const todos = useMemo(() => openTodosForPanel(snapshot.todos ?? []), [snapshot.todos]);
  const openCount = (snapshot.todos ?? []).filter((t) => t.status !== "done").length;
  const actions = recentActions(a.messages);
  const running = tasks.filter((t) => RUNNING_STAGES.includes(t.stage));
  const shown = filterConversations(a.conversations, searchOpen ? search : "");

  const { refreshStatus } = a;
  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);
  useEffect(() => {
    let alive = true;
    const load = () =>
      api
        .listAssistantTasks()
        .then((t) => alive && setTasks((t as AssistantTask[]) ?? []))
        .catch(() => {});
    load();
    const timer = setInterval(() => {
      load();
      setNow(Date.now());
    }, 3000);
    let unlisten: (() => void) | null = null;
    listen("assistant-task-changed", () => load())
      .then((u) => {
        if (alive) unlisten = u;
        else u();
      })
      .catch(() => {});
    return () => {
      alive = false;
      clearInterval(timer);
      unlisten?.();
    };
  }, []);
  useEffect(() => {
    feedRef.current?.scrollTo?.({ top: feedRef.current.scrollHeight, behavior: "smooth" });
  }, [a.messages, a.sending, a.activeId]);

  // The seconds of the running request, for the hint that the first one loads the context.
  useEffect(() => {
    if (!a.sending) return;
    const started = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 1000);
    return () => {
      clearInterval(timer);
      setSeconds(0);
    };
  }, [a.sending]);

  // Toasts follow the request while this page is shown. Its end is judged in the
  // conversation it was sent from, which may no longer be the open one.
  const sentFrom = useRef(a.activeId);
  const wasSending = useRef(a.sending);
  const conversationsRef = useLatest(a.conversations);
  const messagesRef = useLatest(a.messages);
  const activeRef = useLatest(a.activeId);
  useEffect(() => {
    if (a.sending === wasSending.current) return;
    wasSending.current = a.sending;
    if (a.sending) {
      sentFrom.current = activeRef.current;
      notify("info", "AI 助理正在回复…");
      return;
    }
    const from = conversationsRef.current.find((c) => c.id === sentFrom.current);
    const [kind, text] = replyToast(from?.messages ?? messagesRef.current);
    notify(kind, text);
  }, [a.sending, notify, conversationsRef, messagesRef, activeRef]);

  // The reply of the dispatch is its own success toast.
  const { busy: dispatching, run: runDispatch } = useAction(
    (todoId: string) =>
      api.assistantDispatchTodo(todoId).then((text) => {
        void refresh();
        return text;
      }),
    notify,
    (text) => text,
  );
  const dispatch = useCallback(
    (todoId: string) => {
      if (a.mode !== "execute") {
        notify("info", "先切到「执行」权限，AI 才能启动项目 Agent");
        return;
      }
      const todo = (snapshot.todos ?? []).find((t) => t.id === todoId);
      const project = todo ? projectOfTodo(snapshot.projects ?? [], todo) : undefined;
      if (project) touchRecentProject(project.id);
      void runDispatch(todoId);
    },
    [a.mode, notify, runDispatch, snapshot.todos, snapshot.projects],
  );

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDropActive(false);
    const id = e.dataTransfer.getData(TODO_DRAG_TYPE) || e.dataTransfer.getData("text/plain");
    if ((snapshot.todos ?? []).some((t) => t.id === id)) dispatch(id);
  };

  const last = a.messages[a.messages.length - 1];
  const submit = () => {
    if (!a.ready || a.sending || (!a.input.trim() && pending.length === 0)) return;
    const files = pending;
    setPending([]);
    a.send(undefined, files);
  };

  return (
    <div className={`assistant-layout${panelOpen ? "" : " panel-collapsed"}`}>
      <aside className="assistant-rail">
        <div className="rail-head">
          <span>对话</span>
          <button
            className={`icon-btn rail-search-toggle${searchOpen ? " active" : ""}`}
            aria-label="搜索对话" data-tip="搜索对话"
            onClick={() => {
              if (searchOpen) setSearch("");
              setSearchOpen(!searchOpen);
            }}
          >
            <Search size={14} />
          </button>
        </div>
        {searchOpen && (
          <div className="rail-search">
            <input className="input rail-search-input" autoFocus placeholder="搜索对话" value={search} onChange={(e) => setSearch(e.target.value)} />
            {search && (
              <button className="icon-btn" aria-label="清空搜索" data-tip="清空搜索" onClick={() => setSearch("")}>
                <X size={13} />
              </button>
            )}
          </div>
        )}
        <button className="btn sm" onClick={a.newConversation}>
          <MessageSquarePlus size={14} /> 新聊天
        </button>
        {shown.length === 0 && <div className="muted rail-empty">{searchOpen && search.trim() ? "没有匹配的对话。" : "还没有对话。"}</div>}
        {groupByDay(shown, now).map((g) => (
          <div key={g.label} className="rail-group">
            <div className="rail-group-label">{g.label}</div>
            {g.items.map((c) => (
              <div key={c.id} className={`rail-item${c.id === a.activeId ? " active" : ""}`} onClick={() => a.setActive(c.id)}>
                <span className="rail-title">{c.title || "新对话"}</span>
                <span className="muted">
                  {c.messages.length} 条 · {formatRelativeTime(new Date(c.updatedAt).toISOString())}
                </span>
                <button
                  className="icon-btn"
                  aria-label="删除对话" data-tip="删除对话"
                  onClick={(e) => {
                    e.stopPropagation();
                    a.deleteConversation(c.id);
                  }}
                >
                  <Trash2 size={13} />
                </button>
              </div>
            ))}
          </div>
        ))}
        <div className="rail-foot">
          <span className={`dock-dot${a.ready ? " ok" : ""}`} />
          <span>{a.status?.model || "未配置模型"}</span>
          <span className="muted">{a.ready ? "已连接" : "待配置模型"}</span>
          <button className="icon-btn" aria-label="清空当前对话" data-tip="清空当前对话" onClick={a.clear}>
            <Trash2 size={13} />
          </button>
        </div>
      </aside>

      <section
        className={`assistant-chat${dropActive ? " todo-drop-active" : ""}`}
        onDragOver={(e) => {
          if (e.dataTransfer.types.includes(TODO_DRAG_TYPE) || e.dataTransfer.types.includes("text/plain")) {
            e.preventDefault();
            setDropActive(true);
          }
        }}
        onDragLeave={() => setDropActive(false)}
        onDrop={onDrop}
      >
        <div className="assistant-bar">
          <div>
            <strong>{current?.title || "新对话"}</strong>
            <div className="muted">{a.messages.length ? `${a.messages.length} 条消息 · ${mode.label}权限` : "开始一段新对话"}</div>
          </div>
          <span className={`chip${a.ready ? " ok" : ""}`}>{a.ready ? "已连接" : "待配置"}</span>
          <button className="icon-btn" aria-label="刷新模型状态" data-tip="刷新模型状态" onClick={() => void a.refreshStatus()}>
            <RefreshCw size={14} />
          </button>
          <button className="icon-btn" aria-label="设置" data-tip="设置" onClick={() => onNavigate("settings")}>
            <Settings size={14} />
          </button>
          <button className="icon-btn assistant-panel-toggle" aria-label={panelOpen ? "收起上下文" : "展开上下文"} data-tip={panelOpen ? "收起上下文" : "展开上下文"} onClick={() => setPanelOpen(!panelOpen)}>
            {panelOpen ? <PanelRightClose size={14} /> : <PanelRightOpen size={14} />}
          </button>
        </div>
        <div className="assistant-feed" ref={feedRef}>
          {a.messages.length === 0 && (
            <div className="assistant-hero">
              <h2>我们应该在 Palimar 中做些什么？</h2>
              <p>
                {a.mode === "execute" ? "执行模式下 AI 可以运行命令、读写文件、联网并启动项目 Agent。" : `当前是${mode.label}模式：${mode.description}，不会动你的电脑。`}
                拖一条待办进来，AI 会拆解后交给项目自己的 Agent。
              </p>
              <div className="assistant-suggestions">
                {suggestions.map((s) => (
                  <button
                    key={s.label}
                    className="btn sm"
                    onClick={() => {
                      a.setInput(s.prompt);
                      setTimeout(() => inputRef.current?.focus(), 30);
                    }}
                  >
                    <s.icon size={14} /> {s.label}
                  </button>
                ))}
              </div>
            </div>
          )}
          {a.messages.map((m, i) => (
            <MessageView key={i} message={m} last={i === a.messages.length - 1 && m.role === "assistant"} canRegenerate={a.ready && !a.sending} onRegenerate={a.regenerate} onPreview={setPreview} notify={notify} />
          ))}
          {a.sending && (
            <div className="assistant-msg assistant pending">
              <span className="typing-dots" aria-hidden="true">
                <i />
                <i />
                <i />
              </span>{" "}
              正在思考并调用工具…{slowHint(seconds)}
            </div>
          )}
          {!a.sending && last?.role === "user" && (
            <div className="assistant-msg assistant error">
              上一次请求没有完成：可能是应用重启、网络中断或模型超时。
              <button className="btn sm" disabled={!a.ready} onClick={a.regenerate}>
                继续生成
              </button>
            </div>
          )}
        </div>
        <div className="assistant-composer">
          <div className="assistant-chips">
            <span className="chip">本机工作台</span>
            <span className="chip">{snapshot.projects?.length ?? 0} 个项目</span>
            <span className="chip">{openCount} 条待办</span>
            {running.length > 0 && (
              <span className="chip assistant-running-chip">
                <span className="dock-dot ok live" /> {running.length} 个任务运行中
              </span>
            )}
          </div>
          <textarea
            ref={inputRef}
            className="assistant-input"
            rows={2}
            placeholder="随心输入，Enter 发送；可直接粘贴或拖入图片、视频、md 等文件"
            disabled={a.sending}
            value={a.input}
            onChange={(e) => a.setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                submit();
              }
            }}
            {...attach.zoneProps}
            onPaste={attach.onPaste}
            onDragOver={attach.onDragOver}
            onDragLeave={attach.onDragLeave}
            onDrop={attach.onDrop}
          />
          <AttachmentChips items={pending} onPreview={setPreview} onRemove={(i) => setPending((p) => p.filter((_, k) => k !== i))} />
          <div className="assistant-composer-row">
            <AttachmentPickButton disabled={a.sending} notify={notify} onPicked={(items) => setPending((p) => [...p, ...items])} />
            <span className="muted assistant-attach-note">支持粘贴/拖拽；图片作为多模态输入，视频与 md 等文件发送本地路径和文本摘要</span>
            <div className="assistant-modes">
              {modes.map((m) => (
                <button key={m.id} className={`btn sm${m.id === a.mode ? " active" : ""}`} data-tip={m.description} onClick={() => a.setMode(m.id)}>
                  <m.icon size={13} /> {m.label}
                </button>
              ))}
            </div>
            <button
              className="btn sm assistant-model-btn"
              data-tip={a.ready ? "模型已连接，点击查看设置" : "配置模型与 API Key"}
              onClick={() => {
                setPanelOpen(true);
                setTab("setup");
              }}
            >
              {a.status?.model || "未配置模型"}
            </button>
            <button className="btn primary sm assistant-send" disabled={!a.ready || a.sending || (!a.input.trim() && pending.length === 0)} aria-label={a.sending ? "正在处理" : a.ready ? "发送（Enter）" : "先配置模型与 API Key"} data-tip={a.sending ? "正在处理" : a.ready ? "发送（Enter）" : "先配置模型与 API Key"} onClick={submit}>
              <Send size={14} />
            </button>
          </div>
          <div className="muted">Enter 发送 · Shift+Enter 换行 · 拖入待办可交给项目 Agent</div>
        </div>
      </section>

      <aside className={`assistant-context-panel${panelOpen ? "" : " collapsed"}`} hidden={!panelOpen} inert={!panelOpen}>
        <div className="assistant-tabs">
          <button className={`btn sm${tab === "context" ? " active" : ""}`} onClick={() => setTab("context")}>
            上下文
          </button>
          <button className={`btn sm${tab === "setup" ? " active" : ""}`} onClick={() => setTab("setup")}>
            模型
          </button>
        </div>
        {tab === "context" ? (
          <div className="assistant-context">
            <button
              className="assistant-file-card"
              data-tip="打开账本数据目录"
              onClick={() => {
                if (!snapshot.ledgerPath) {
                  notify("info", "还没有账本目录");
                  return;
                }
                api.openPath(parentDirectory(snapshot.ledgerPath)).catch((e) => notify("error", errorText(e)));
              }}
            >
              <FolderOpen size={16} />
              <span>
                <strong>文件</strong>
                <span className="muted">账本数据目录</span>
              </span>
            </button>
            <h3>
              待办 <span className="muted">{openCount} 条未完成</span>
            </h3>
            {todos.length === 0 && <div className="muted">没有未完成待办。</div>}
            {todos.map((t) => (
              <div key={t.id} className="assistant-todo" draggable onDragStart={(e) => {
                e.dataTransfer.setData(TODO_DRAG_TYPE, t.id);
                e.dataTransfer.setData("text/plain", t.id);
                e.dataTransfer.effectAllowed = "copy";
              }}>
                <span className="chip">{t.status === "doing" ? "执行中" : t.status === "failed" ? "失败" : "未开始"}</span>
                <span>{t.project}</span>
                {typeof t.updatedAt === "string" && t.updatedAt && <span className="muted">{formatRelativeTime(t.updatedAt)}</span>}
                <div>{t.content}</div>
                {t.status === "failed" && lastErrorOf(t) && <div className="assistant-todo-error tone-danger">失败原因：{lastErrorOf(t)}</div>}
                <div className="muted">执行：{t.executorAgent || "项目自动选择"}</div>
                <button className="btn sm" disabled={dispatching || a.mode !== "execute"} data-tip={a.mode === "execute" ? "AI 拆解后交给项目 Agent" : "切换到执行权限后才能派发"} onClick={() => dispatch(t.id)}>
                  执行
                </button>
              </div>
            ))}
            <button
              className="btn sm assistant-dispatch-next"
              data-tip={a.mode === "execute" ? "AI 拆解后交给项目原 Agent 执行" : "切换到执行权限后才能派发"}
              disabled={dispatching || a.mode !== "execute" || todos.length === 0}
              onClick={() => (todos[0] ? dispatch(todos[0].id) : notify("info", "当前没有未完成待办"))}
            >
              {dispatching ? "派发中…" : "AI 拆解并派发下一条"}
            </button>
            {running.length > 0 && (
              <>
                <h3>运行中</h3>
                {running.map((t) => (
                  <div key={t.id} className="assistant-task">
                    <span className="chip">{stageLabel(t.stage)}</span> {t.project} · {t.agent || "选择中"}
                  </div>
                ))}
              </>
            )}
            <h3>
              最近动作 <span className="muted">权限 · {mode.label}</span>
            </h3>
            {actions.length === 0 && <div className="muted">工具调用会显示在这里。</div>}
            {(showAllActions ? actions : actions.slice(0, 3)).map((x, i) => (
              <div key={i} className="assistant-action">
                <span className={`dock-dot${x.ok ? " ok" : " failed"}`} /> <strong>{x.tool}</strong> {x.summary}
              </div>
            ))}
            {actions.length > 3 && (
              <button className="btn sm" onClick={() => setShowAllActions((v) => !v)}>
                {showAllActions ? "收起" : `查看全部 ${actions.length}`}
              </button>
            )}
          </div>
        ) : (
          <ModelSetup config={snapshot.config} status={a.status} onSaved={a.refreshStatus} onOpenSettings={() => onNavigate("settings")} notify={notify} />
        )}
      </aside>
      <AttachmentViewer item={preview} onClose={closePreview} />
    </div>
  );
}

function MessageView({
  message,
  last,
  canRegenerate,
  onRegenerate,
  onPreview,
  notify,
}: {
  message: ChatMessage;
  last: boolean;
  canRegenerate: boolean;
  onRegenerate: () => void;
  onPreview: (item: Attachment) => void;
  notify: ReturnType<typeof useShell>["notify"];
}) {
  const steps = (message.thinking?.length ?? 0) + (message.actions?.length ?? 0);
  return (
    <div className={`assistant-msg ${message.role}${message.error ? " error" : ""}`}>
      {message.role === "assistant" && (
        <div className="assistant-role">
          <Sparkles size={12} /> AI 助理{message.elapsedMs != null && <span className="muted"> {(message.elapsedMs / 1000).toFixed(1)}s</span>}
        </div>
      )}
      <div className="assistant-content">{message.role === "assistant" ? <MarkdownView text={message.content} /> : message.content}</div>
      {message.attachments && message.attachments.length > 0 && <AttachmentChips items={message.attachments} onPreview={onPreview} />}
      {steps > 0 && (
        <details className="assistant-think">
          <summary> 思考过程 · {steps} 步 · 点击展开</summary>
          {message.thinking?.map((t, i) => (
            <div key={`t${i}`}>{t}</div>
          ))}
          {message.actions?.map((x, i) => (
            <div key={`a${i}`} className="assistant-action">
              <span className={`dock-dot${x.ok ? " ok" : " failed"}`} /> <strong>{x.tool}</strong> {x.summary}
            </div>
          ))}
        </details>
      )}
      <div className="assistant-msg-actions">
        <button
          className="btn sm"
          onClick={() =>
            copyText(message.content)
              .then((ok) => notify(ok ? "ok" : "error", ok ? "已复制" : "复制失败"))
              .catch(() => notify("error", "复制失败"))
          }
        >
          <Copy size={12} /> 复制
        </button>
        {last && (
          <button className="btn sm" disabled={!canRegenerate} onClick={onRegenerate}>
            重新生成
          </button>
        )}
      </div>
    </div>
  );
}

function ModelSetup({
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
  notify: ReturnType<typeof useShell>["notify"];
}) {
  const [draft, setDraft] = useState<Config>(() => ({ ...(config ?? {}) }));
  const [key, setKey] = useState("");
  const [testing, setTesting] = useState(false);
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
  const saveAndTest = async () => {
    setTesting(true);
    setNote("");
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
      setNote(errorText(e));
      notify("error", errorText(e));
      await onSaved();
    } finally {
      setTesting(false);
    }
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
