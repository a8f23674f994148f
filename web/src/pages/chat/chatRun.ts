// One chat panel's conversation and the run of its reply: idle until a message is sent,
// sending until the agent's run is known, streaming until the run's "done", and then
// done, error or stopped. Every change is one action here, so the order in which the
// send's answer and the run's events arrive cannot leave the panel half reset.
import { EMPTY_REPLY, replySpeed } from "./chatStream";

export interface ChatMessageItem {
  role: "user" | "assistant";
  text: string;
}

export interface ToolItem {
  label: string;
  result?: string;
}

export type RunPhase = "idle" | "sending" | "streaming" | "done" | "error" | "stopped";

export interface ChatRunState {
  phase: RunPhase;
  messages: ChatMessageItem[];
  /** Until the history has been read (or failed). */
  loading: boolean;
  /** The run of the reply being streamed; set exactly while streaming. */
  runId: string | null;
  /** A send is on its way and no run is adopted yet. */
  awaiting: boolean;
  /** Runs this panel started: listed among all runs, also for a moment after "done". */
  own: ReadonlySet<string>;
  streamText: string;
  tools: ToolItem[];
  error: string;
  /** The current run reported an error (its reply then needs no stand-in text). */
  failed: boolean;
  stopAsked: boolean;
  usage: { input: number; output: number; cost: number };
  /** Output tokens per second of the last reply. */
  speed: number | null;
  /** The session's id; "" until a new session's first reply names it. */
  currentId: string;
}

export type ChatRunAction =
  | { type: "history"; messages: ChatMessageItem[] }
  | { type: "historyFailed"; error: string }
  | { type: "send"; message: ChatMessageItem }
  | { type: "sendFailed"; error: string }
  | { type: "adopt"; runId: string }
  | { type: "stream"; text: string }
  | { type: "tool"; label: string }
  | { type: "toolResult"; text: string }
  | { type: "runError"; error: string }
  | { type: "stop" }
  | { type: "done"; reply: string; sessionId?: string; inputTokens: number; outputTokens: number; costUsd: number; seconds: number }
  | { type: "remoteStarted" };

export function initialChatRun(currentId: string, loading: boolean): ChatRunState {
  return {
    phase: "idle",
    messages: [],
    loading,
    runId: null,
    awaiting: false,
    own: new Set(),
    streamText: "",
    tools: [],
    error: "",
    failed: false,
    stopAsked: false,
    usage: { input: 0, output: 0, cost: 0 },
    speed: null,
    currentId,
  };
}

/** A reply runs for this panel: sent and not yet answered, or streaming. */
export function isRunning(s: ChatRunState): boolean {
  return s.phase === "sending" || s.phase === "streaming";
}

export function chatRunReducer(s: ChatRunState, a: ChatRunAction): ChatRunState {
  switch (a.type) {
    case "history":
      return { ...s, messages: a.messages, loading: false };
    case "historyFailed":
      return { ...s, error: a.error, loading: false };
    case "send":
      if (isRunning(s)) return s;
      return {
        ...s,
        phase: "sending",
        messages: [...s.messages, a.message],
        awaiting: true,
        streamText: "",
        tools: [],
        error: "",
        failed: false,
        stopAsked: false,
      };
    case "sendFailed":
      if (s.phase === "streaming") return s;
      return { ...s, phase: "error", awaiting: false, error: a.error };
    case "adopt": {
      const own = new Set(s.own);
      own.add(a.runId);
      return { ...s, phase: "streaming", runId: a.runId, awaiting: false, own };
    }
    case "stream":
      return { ...s, streamText: a.text };
    case "tool":
      return { ...s, tools: [...s.tools, { label: a.label }] };
    case "toolResult": {
      if (!s.tools.length) return { ...s, tools: [{ label: "工具输出", result: a.text }] };
      const last = s.tools[s.tools.length - 1];
      return { ...s, tools: [...s.tools.slice(0, -1), { ...last, result: last.result ? `${last.result}\n${a.text}` : a.text }] };
    }
    case "runError":
      // A run that reported an error still ends with its "done"; only a send that has
      // no run yet is over now.
      return { ...s, error: a.error, failed: true, phase: s.phase === "streaming" ? "streaming" : "error" };
    case "stop":
      return s.phase === "streaming" ? { ...s, stopAsked: true } : s;
    case "done": {
      const reply = a.reply.trim();
      const messages = reply ? [...s.messages, { role: "assistant" as const, text: reply }] : s.failed ? s.messages : [...s.messages, { role: "assistant" as const, text: EMPTY_REPLY }];
      const counted = a.inputTokens > 0 || a.outputTokens > 0;
      const measured = counted ? replySpeed(a.outputTokens, a.seconds) : null;
      return {
        ...s,
        phase: s.failed ? "error" : s.stopAsked ? "stopped" : "done",
        messages,
        runId: null,
        awaiting: false,
        streamText: "",
        tools: [],
        currentId: a.sessionId || s.currentId,
        usage: counted ? { input: s.usage.input + a.inputTokens, output: s.usage.output + a.outputTokens, cost: s.usage.cost + a.costUsd } : s.usage,
        speed: measured ?? s.speed,
      };
    }
    case "remoteStarted":
      return { ...s, error: "" };
  }
}
