import { PanelRightClose, PanelRightOpen, RefreshCw, Settings } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { api } from "../../api/native";
import type { Attachment, Snapshot } from "../../api/types";
import { AttachmentViewer } from "../../attachments/AttachmentViews";
import { useAssistant } from "../../assistant/AssistantProvider";
import { touchRecentProject } from "../../lib/recent";
import { useAction } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { useShell } from "../../shell/context";
import { AssistantComposer } from "./AssistantComposer";
import { AssistantContextPanel } from "./AssistantContextPanel";
import { AssistantHero, MessageView } from "./AssistantMessage";
import { AssistantRail } from "./AssistantRail";
import { ModelSetup } from "./ModelSetup";
import { modeOf } from "./modes";
import { useAssistantTasks } from "./useAssistantTasks";
import { openTodosForPanel, projectOfTodo, recentActions, replyToast, RUNNING_STAGES, slowHint, TODO_DRAG_TYPE } from "./assistantView";

export function AssistantPage({ snapshot }: { snapshot: Snapshot }) {
  const a = useAssistant();
  const { notify, refresh, onNavigate } = useShell();
  const [tab, setTab] = useState<"context" | "setup">("context");
  const [showAllActions, setShowAllActions] = useState(false);
  const [dropActive, setDropActive] = useState(false);
  const { tasks, now } = useAssistantTasks();
  const [preview, setPreview] = useState<Attachment | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [seconds, setSeconds] = useState(0);
  const closePreview = useCallback(() => setPreview(null), []);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const feedRef = useRef<HTMLDivElement>(null);
  const mode = modeOf(a.mode);
  const current = a.conversations.find((c) => c.id === a.activeId);
  const todos = useMemo(() => openTodosForPanel(snapshot.todos ?? []), [snapshot.todos]);
  const openCount = (snapshot.todos ?? []).filter((t) => t.status !== "done").length;
  const actions = recentActions(a.messages);
  const running = tasks.filter((t) => RUNNING_STAGES.includes(t.stage));

  const { refreshStatus } = a;
  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);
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

  return (
    <div className={`assistant-layout${panelOpen ? "" : " panel-collapsed"}`}>
      <AssistantRail a={a} now={now} />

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
            <AssistantHero
              mode={a.mode}
              onPick={(prompt) => {
                a.setInput(prompt);
                setTimeout(() => inputRef.current?.focus(), 30);
              }}
            />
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
        <AssistantComposer
          a={a}
          projectCount={snapshot.projects?.length ?? 0}
          openCount={openCount}
          runningCount={running.length}
          inputRef={inputRef}
          notify={notify}
          onPreview={setPreview}
          onShowModel={() => {
            setPanelOpen(true);
            setTab("setup");
          }}
        />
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
          <AssistantContextPanel
            snapshot={snapshot}
            todos={todos}
            openCount={openCount}
            running={running}
            actions={actions}
            mode={a.mode}
            modeLabel={mode.label}
            dispatching={dispatching}
            dispatch={dispatch}
            showAll={showAllActions}
            setShowAll={setShowAllActions}
            notify={notify}
          />
        ) : (
          <ModelSetup config={snapshot.config} status={a.status} onSaved={a.refreshStatus} onOpenSettings={() => onNavigate("settings")} notify={notify} />
        )}
      </aside>
      <AttachmentViewer item={preview} onClose={closePreview} />
    </div>
  );
}
