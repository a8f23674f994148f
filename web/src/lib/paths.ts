// Path rules of this platform: "/" separates components, absolute paths start with
// "/", and the user's home folder is shown as "~". Every helper works on plain text;
// none touches the file system.

import { knownFileExtensions } from "./kinds";

let homeDir = "";

/** The home folder, learnt from the data directory path ("<home>/.ostrand/…"). */
export function setHomeDir(path: string) {
  homeDir = path.replace(/\/+$/, "");
}

export function homeFromLedgerPath(ledgerPath: string): string {
  const at = ledgerPath.indexOf("/.ostrand/");
  return at > 0 ? ledgerPath.slice(0, at) : "";
}

/** Replaces a leading home folder by "~". */
export function tildePath(path: string): string {
  if (homeDir && (path === homeDir || path.startsWith(homeDir + "/"))) return "~" + path.slice(homeDir.length);
  const m = /^(\/home\/[^/]+|\/root)(?=\/|$)/.exec(path);
  return m ? "~" + path.slice(m[0].length) : path;
}

/** The path with "~" for home, cut from the left to exactly `max` characters. */
export function shortenPath(path: string, max = 56): string {
  const text = tildePath(path ?? "");
  const chars = Array.from(text);
  if (chars.length <= max) return text;
  return "…" + chars.slice(chars.length - (max - 1)).join("");
}

export function fileBaseName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

/** The folder holding `path`; a file directly under "/" answers "/". */
export function parentDirectory(path: string): string {
  let p = path.trim();
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  const at = p.lastIndexOf("/");
  if (at > 0) return p.slice(0, at);
  if (at === 0 && p.length > 1) return "/";
  return p;
}

export function looksLikeAbsolutePath(text: string): boolean {
  const t = text.trim();
  return t.length >= 2 && !/[\r\n]/.test(t) && /^\/[^/\s]/.test(t);
}

export function hasKnownFileExtension(path: string): boolean {
  const m = /\.([A-Za-z0-9]+)$/.exec(path);
  return !!m && knownFileExtensions.includes(m[1].toLowerCase());
}

/** Same path, same key: trimmed, "/" joined, no trailing separator. */
export function normalizePathKey(path: string): string {
  let p = (path ?? "").trim();
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p;
}

export function joinPath(base: string, relative: string): string {
  const b = base.replace(/\/+$/, "");
  return `${b}/${relative.replace(/^\.\//, "")}`;
}

const TRAILING = /[),.;:]+$/;

/** File paths mentioned in free text: absolute ones, and relative ones under `base`. */
export function extractFilePaths(text: string, base?: string): string[] {
  const found: string[] = [];
  const add = (p: string) => {
    if (!found.includes(p)) found.push(p);
  };
  const absolute = /(?<![\w.~\-/])\/[^\s"'`<>|?*]+/g;
  for (const m of text.matchAll(absolute)) {
    const p = m[0].replace(TRAILING, "");
    if (p.indexOf("/", 1) > 0 && hasKnownFileExtension(p)) add(p);
  }
  if (base) {
    const relative = /(?<![\w.\-/])[\w.\-()+]+(?:\/[\w.\-()+]+)+\.[A-Za-z0-9]{1,8}/g;
    for (const m of text.matchAll(relative)) {
      const p = m[0].replace(TRAILING, "");
      if (p.startsWith("/")) continue;
      if (hasKnownFileExtension(p)) add(joinPath(base, p));
    }
  }
  return found.slice(0, 8);
}

/** Pasted text that is nothing but absolute paths, one a line (at most 10). */
export function parsePastedPaths(text: string): string[] {
  const lines = text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  if (lines.length === 0) return [];
  if (!lines.every((l) => looksLikeAbsolutePath(l))) return [];
  return lines.slice(0, 10);
}
