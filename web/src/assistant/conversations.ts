// The assistant's conversations as the page keeps them: what survives a reload, how a
// conversation is titled and cut for a new answer. Pure, so the rules are tested alone.

import type { AssistantAction, AssistantStatus, Attachment } from "../api/types";
import { readJson, readText, writeJson, writeText } from "../lib/storage";

export type AssistantMode = "read" | "manage" | "execute";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
  attachments?: Attachment[];
  thinking?: string[];
  actions?: AssistantAction[];
  elapsedMs?: number;
  error?: boolean;
}

export interface AssistantConversation {
  id: string;
  title: string;
  messages: ChatMessage[];
  createdAt: number;
  updatedAt: number;
}

export const CONVERSATIONS_KEY = "palimar.assistant.conversations.v2";
export const ACTIVE_KEY = "palimar.assistant.active";
export const MODE_KEY = "palimar.assistant.mode";
export const LEGACY_KEY = "palimar.assistant.messages";
const KEPT = 30;

export function newConversation(now = Date.now()): AssistantConversation {
  const id = typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `conv-${now}`;
  return { id, title: "新对话", messages: [], createdAt: now, updatedAt: now };
}

function validMessage(m: unknown): m is ChatMessage {
  if (!m || typeof m !== "object") return false;
  const r = m as { role?: unknown; content?: unknown };
  return (r.role === "user" || r.role === "assistant") && typeof r.content === "string";
}

function validConversation(c: unknown): c is AssistantConversation {
  if (!c || typeof c !== "object") return false;
  const r = c as { id?: unknown; messages?: unknown };
  return typeof r.id === "string" && Array.isArray(r.messages) && r.messages.every(validMessage);
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// Optional fields come back only in the shape the page draws and the native side reads;
// a damaged one is dropped rather than failing the whole page or every later request.
function cleanMessage(m: ChatMessage): ChatMessage {
  const out: ChatMessage = { role: m.role, content: m.content };
  if (Array.isArray(m.attachments)) {
    out.attachments = m.attachments.filter((a): a is Attachment => isObject(a) && typeof a.name === "string" && typeof a.path === "string");
  }
  if (Array.isArray(m.thinking)) out.thinking = m.thinking.filter((t): t is string => typeof t === "string");
  if (Array.isArray(m.actions)) {
    out.actions = m.actions
      .filter((a) => isObject(a) && typeof a.tool === "string")
      .map((a) => ({ tool: a.tool, ok: a.ok === true, summary: typeof a.summary === "string" ? a.summary : "" }));
  }
  if (typeof m.elapsedMs === "number" && Number.isFinite(m.elapsedMs)) out.elapsedMs = m.elapsedMs;
  if (m.error === true) out.error = true;
  return out;
}

function cleanConversation(c: AssistantConversation): AssistantConversation {
  // Beyond ±8.64e15 ms a Date is invalid and formatting it would throw.
  const time = (v: unknown) => (typeof v === "number" && Math.abs(v) <= 8.64e15 ? v : 0);
  return {
    id: c.id,
    title: typeof c.title === "string" ? c.title : "",
    messages: c.messages.map(cleanMessage),
    createdAt: time(c.createdAt),
    updatedAt: time(c.updatedAt),
  };
}

export function loadConversations(now = Date.now()): AssistantConversation[] {
  try {
    const stored = readJson<unknown>(CONVERSATIONS_KEY, null);
    if (Array.isArray(stored)) {
      const kept = stored.filter(validConversation).map(cleanConversation);
      if (kept.length) return kept;
    }
    const legacy = readJson<unknown>(LEGACY_KEY, null);
    if (Array.isArray(legacy) && legacy.length) {
      const firstUser = legacy.find((m) => validMessage(m) && m.role === "user" && m.content) as ChatMessage | undefined;
      const conv: AssistantConversation = {
        id: `conv-${now}`,
        title: firstUser ? Array.from(firstUser.content).slice(0, 24).join("") : "历史对话",
        messages: legacy.filter(validMessage).map(cleanMessage),
        createdAt: now,
        updatedAt: now,
      };
      try {
        window.localStorage.removeItem(LEGACY_KEY);
      } catch {
        /* ignored */
      }
      return [conv];
    }
  } catch {
    /* fall through to a fresh conversation */
  }
  return [newConversation(now)];
}

export function saveConversations(list: AssistantConversation[]) {
  writeJson(CONVERSATIONS_KEY, list.slice(-KEPT));
}

// "execute" is never restored: a reload starts below the strongest mode.
export function loadMode(): AssistantMode {
  const v = readText(MODE_KEY);
  return v === "read" || v === "manage" ? v : "manage";
}

export function saveMode(mode: AssistantMode) {
  writeText(MODE_KEY, mode);
}

export function isReady(status: AssistantStatus | null): boolean {
  return !!status && status.enabled && status.keyPresent && !!status.model;
}

export function titleFor(text: string, attachments: Attachment[]): string {
  const source = text || attachments[0]?.name || "附件";
  const title = Array.from(source).slice(0, 24).join("");
  return title || "新对话";
}

/** The messages up to and including the last user message; null when there is none. */
export function cutAfterLastUser(messages: ChatMessage[]): ChatMessage[] | null {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === "user") return messages.slice(0, i + 1);
  return null;
}

export function currentConversation(list: AssistantConversation[], activeId: string): AssistantConversation | undefined {
  return list.find((c) => c.id === activeId) ?? list[0];
}
