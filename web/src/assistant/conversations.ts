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

export function loadConversations(now = Date.now()): AssistantConversation[] {
  try {
    const stored = readJson<unknown>(CONVERSATIONS_KEY, null);
    if (Array.isArray(stored)) {
      const kept = stored.filter(validConversation);
      if (kept.length) return kept;
    }
    const legacy = readJson<unknown>(LEGACY_KEY, null);
    if (Array.isArray(legacy) && legacy.length) {
      const firstUser = legacy.find((m) => validMessage(m) && m.role === "user" && m.content) as ChatMessage | undefined;
      const conv: AssistantConversation = {
        id: `conv-${now}`,
        title: firstUser ? Array.from(firstUser.content).slice(0, 24).join("") : "历史对话",
        messages: legacy.filter(validMessage),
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
