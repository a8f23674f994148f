// Which "session-chat" events a chat panel applies. Every panel hears every run's events,
// so it takes only its own run's: while its send has not answered yet the run id is
// unknown, and events that arrive then are held until the answer names the run; they
// are replayed when they belong to it and dropped otherwise.

export interface ChatEventPayload {
  runId: string;
  kind: string;
  text: string;
  sessionId?: string;
  costUsd?: number | null;
  inputTokens?: number;
  outputTokens?: number;
}

export class RunEventGate {
  private runId: string | null = null;
  private awaiting = false;
  private held: ChatEventPayload[] = [];

  /** A send is on its way. */
  begin() {
    this.runId = null;
    this.awaiting = true;
    this.held = [];
  }

  /** The send answered with its run id: the held events of that run, in order. */
  adopt(runId: string): ChatEventPayload[] {
    if (!this.awaiting) return [];
    this.awaiting = false;
    this.runId = runId;
    const mine = this.held.filter((e) => e.runId === runId);
    this.held = [];
    return mine;
  }

  /** The send failed or the run ended: nothing is taken until the next send. */
  end() {
    this.runId = null;
    this.awaiting = false;
    this.held = [];
  }

  current(): string | null {
    return this.runId;
  }

  /** The events to apply now for one arriving event. */
  offer(event: ChatEventPayload): ChatEventPayload[] {
    if (this.runId !== null) return event.runId === this.runId ? [event] : [];
    if (this.awaiting && this.held.length < 10000) this.held.push(event);
    return [];
  }
}

const tooLarge = /Exceeded limit on max bytes to request body|BadRequest\.TooLarge|16777216/i;

export function friendlyChatError(text: string): string {
  return tooLarge.test(text)
    ? "这条会话的上下文太大了（历史消息、图片或工具输出累计超过模型 16MB 的请求体上限），模型服务拒绝了本次请求。请新建对话或切换模型后重试。"
    : text;
}

export function chatTitle(title: string): string {
  const m = /^New session - (\d{4})-(\d{2})-(\d{2})T(\d{2}):?(\d{2})/.exec(title);
  return m ? `新会话 · ${m[2]}-${m[3]} ${m[4]}:${m[5]}` : title;
}

export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1_000_000).toFixed(2)}M`;
}

export const CHAT_AGENTS = new Set(["claude-code", "codex", "opencode", "copilot-cli"]);

export const EMPTY_REPLY =
  "这次 Agent 没有返回任何内容。常见原因：CLI 首次运行需要登录或选择模型、项目目录里没有可读上下文、或者这条消息被上游安全策略拦下。可以换个 Agent 重发，或先在该 CLI 里手动跑一次完成登录。";

const LABELS_KEY = "chat-model-labels.v1";

/** Model labels by model key ("<agentId>:<sessionId>"); unreadable storage reads as none. */
export function readModelLabels(): Record<string, string> {
  try {
    const v = JSON.parse(localStorage.getItem(LABELS_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function storeModelLabel(key: string, label: string) {
  try {
    const labels = readModelLabels();
    delete labels[key];
    labels[key] = label;
    const keys = Object.keys(labels);
    for (const k of keys.slice(0, Math.max(0, keys.length - 80))) delete labels[k];
    localStorage.setItem(LABELS_KEY, JSON.stringify(labels));
  } catch {
    /* a full or blocked storage only loses the label */
  }
}

const SCALE_KEY = "chat-font-scale.v1";
const MIN_SCALE = 0.8;
const MAX_SCALE = 1.8;

export function readFontScale(): number {
  try {
    const raw = localStorage.getItem(SCALE_KEY);
    const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
    return Number.isFinite(n) && n >= MIN_SCALE && n <= MAX_SCALE ? n : 1;
  } catch {
    return 1;
  }
}

export function storeFontScale(scale: number) {
  try {
    localStorage.setItem(SCALE_KEY, String(scale));
  } catch {
    /* the scale is a comfort, not worth an error */
  }
}

/** One notch of Ctrl + wheel: up (negative delta) enlarges. */
export function nextFontScale(scale: number, deltaY: number): number {
  if (deltaY === 0 || !Number.isFinite(deltaY)) return scale;
  const next = scale + (deltaY < 0 ? 0.08 : -0.08);
  return Math.round(Math.min(MAX_SCALE, Math.max(MIN_SCALE, next)) * 100) / 100;
}

export const MAX_ATTACHMENTS = 10;

/** The list with the new paths behind it: each path once, at most ten, later ones dropped. */
export function addAttachmentPaths(list: string[], paths: string[]): string[] {
  const out = [...list];
  for (const raw of paths) {
    const p = raw.trim();
    if (!p || out.includes(p)) continue;
    if (out.length >= MAX_ATTACHMENTS) break;
    out.push(p);
  }
  return out;
}

/** Paths dropped from the desktop are taken only when they look like files. */
export function droppedFilePaths(paths: string[]): string[] {
  return paths.filter((p) => /\.[^./\s]{1,12}$/.test(p.trim()));
}

/** The user bubble of a message sent with attachments. */
export function sentMessageText(text: string, names: string[]): string {
  return names.length ? `${text || "（附件）"}\n\n附件：${names.join("、")}` : text;
}

/** How close to the end the reader counts as reading the end. */
export const FOLLOW_SLACK_PX = 48;

export function isNearBottom(scrollTop: number, scrollHeight: number, clientHeight: number, slack = FOLLOW_SLACK_PX): boolean {
  return scrollHeight - scrollTop - clientHeight <= slack;
}

/** Output tokens per second of a reply, or null when it was too quick to measure. */
export function replySpeed(outputTokens: number, seconds: number): number | null {
  if (!(outputTokens > 0) || !(seconds > 0.5)) return null;
  return Math.round(outputTokens / seconds);
}

export interface RunRow {
  runId: string;
  agentId: string;
  sessionId: string;
  text: string;
  prompt: string;
}

/** A reply to this session that runs elsewhere (the phone). The runs this panel started
 * are listed too, and stay listed a moment after their own "done"; while a send has not
 * answered, its run cannot be told from another one, so none counts. */
export function remoteRunFor<T extends RunRow>(runs: T[], agentId: string, sessionId: string, own: ReadonlySet<string>, awaiting: boolean): T | undefined {
  if (!sessionId || awaiting) return undefined;
  return runs.find((r) => !own.has(r.runId) && r.agentId === agentId && r.sessionId === sessionId);
}

/** The prompt of a run elsewhere, when the list does not end with it already. */
export function remotePrompt(prompt: string, messages: { role: string; text: string }[]): string {
  const p = prompt.trim();
  if (!p) return "";
  const last = messages[messages.length - 1];
  return last && last.role === "user" && last.text.trim() === p ? "" : p;
}
