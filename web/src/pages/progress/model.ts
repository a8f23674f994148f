// What the progress page derives from the snapshot: the project's entries, the ledger
// entry that names a commit, and the shell command that checks that commit out again.

import type { CommitInfo, LedgerEntry, Project, Snapshot } from "../../api/types";

export function pageProject(snapshot: Snapshot, selectedId: string | undefined): Project | null {
  const projects = snapshot.projects ?? [];
  return projects.find((p) => p.id === selectedId) ?? projects[0] ?? null;
}

/** The project's entries without injections, oldest first by their time stamp text. */
export function projectEntries(entries: LedgerEntry[], project: Project): LedgerEntry[] {
  return entries
    .filter((e) => e.project === project.name && e.kind !== "injection")
    .sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0));
}

export const isVersioned = (e: LedgerEntry) => !!e.versionTag && e.versionTag !== "unversioned";

/** The first versioned entry whose tag is the commit's short or full hash. */
export function matchingEntry(entries: LedgerEntry[], commit: CommitInfo): LedgerEntry | undefined {
  return entries.find((e) => isVersioned(e) && (e.versionTag === commit.short || e.versionTag === commit.hash));
}

export function sizeText(e: LedgerEntry | undefined): string {
  const s = e?.changeScale;
  return s ? `+${s.lines} 行 / ${s.files} 文件` : "";
}

/** POSIX sh quoting: inside single quotes only the quote itself needs writing as '\''. */
export function restoreCommand(path: string, short: string): string {
  return `git -C '${path.replace(/'/g, "'\\''")}' checkout ${short}`;
}
