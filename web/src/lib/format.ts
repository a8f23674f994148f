// How minutes, times, token counts and sizes are written everywhere on the page.
// Formatters never throw: a time that does not parse is shown as its raw text.

import type { Project } from "../api/types";

export const DASH = "—";

export function formatMinutes(minutes: number | null | undefined): string {
  if (minutes == null || !Number.isFinite(minutes) || minutes <= 0) return DASH;
  if (minutes < 60) return `${minutes} 分钟`;
  if (minutes < 24 * 60) return `${(minutes / 60).toFixed(1)} 小时`;
  return `${(minutes / 1440).toFixed(1)} 天`;
}

// git's --date=iso ("2026-12-27 10:00:00 +0800") is not a format every engine's
// Date.parse takes (WebKit's does not); written as RFC 3339 it is.
const GIT_ISO = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}) ([+-]\d{2})(\d{2})$/;

/** The text as an RFC 3339 time when it is git's ISO-like form, else unchanged. */
export function rfc3339Text(text: string): string {
  const m = GIT_ISO.exec(text.trim());
  return m ? `${m[1]}T${m[2]}${m[3]}:${m[4]}` : text;
}

export function parseTime(text: string): number | null {
  const t = Date.parse(rfc3339Text(text));
  return Number.isNaN(t) ? null : t;
}

export function formatRelativeTime(text: string | null | undefined, now = Date.now()): string {
  if (!text) return DASH;
  const t = parseTime(text);
  if (t == null) return text;
  const minutes = Math.floor((now - t) / 60000);
  if (minutes < 1) return "刚刚";
  if (minutes < 60) return `${minutes} 分钟前`;
  if (minutes < 24 * 60) return `${Math.floor(minutes / 60)} 小时前`;
  if (minutes < 30 * 24 * 60) return `${Math.floor(minutes / 1440)} 天前`;
  return new Date(t).toLocaleDateString("zh-CN");
}

export function formatDateTime(text: string | null | undefined): string {
  if (!text) return DASH;
  const t = parseTime(text);
  if (t == null) return text;
  return new Date(t).toLocaleString("zh-CN", {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hour12: false,
  });
}

export function formatMonthDay(text: string): string {
  const t = parseTime(text);
  if (t == null) return text;
  return new Date(t).toLocaleDateString("zh-CN", { month: "2-digit", day: "2-digit" });
}

export function formatClock(text: string): string {
  const t = parseTime(text);
  if (t == null) return text;
  return new Date(t).toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit", hour12: false });
}

export function formatTokens(tokens: number | null | undefined): string {
  if (tokens == null || !Number.isFinite(tokens) || tokens <= 0) return DASH;
  if (tokens < 1000) return String(tokens);
  if (tokens < 1_000_000) return tokens < 10_000 ? `${(tokens / 1000).toFixed(1)}k` : `${Math.round(tokens / 1000)}k`;
  return `${(tokens / 1_000_000).toFixed(2)}M`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

export function projectDisplayName(projects: Project[], name: string): string {
  if (!name) return "";
  const p = projects.find((x) => x.name === name);
  return p?.alias || name;
}

export function projectAbbreviation(project: Pick<Project, "name" | "alias">): string {
  const label = project.alias || project.name || "";
  const words = label.split(/[\s_-]+/).filter((w) => w !== "");
  if (words.length > 1) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
  return Array.from(label).slice(0, 2).join("");
}

export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

export function cutText(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("") + "…";
}
