// What the shell offers the pages besides their data: the coalesced reload, toasts,
// navigation and the shared project actions. Every function keeps its identity for the
// shell's lifetime, so reading them never makes a page draw again.

import { createContext, useContext } from "react";
import type { Project, Snapshot } from "../api/types";
import type { Notify } from "../components/ToastStack";
import type { PageId } from "./navigation";

export interface ShellActions {
  refresh: () => Promise<void>;
  notify: Notify;
  onNavigate: (page: PageId) => void;
  onOpenPath: (path: string) => void;
  onAddProject: () => Promise<void>;
  onDiscover: () => void;
  onAddTodo: (projectId: string) => void;
  onRenameProject: (project: Project) => Promise<void>;
  onRemoveProject: (project: Project) => Promise<void>;
  onDeleteEntry: (entryId: string) => Promise<void>;
  onOpenProject: (projectId: string) => void;
  onOpenProgress: (projectId: string) => void;
  onSelectProject: (projectId: string) => void;
  /** Applies a change to the held snapshot without a load (optimistic updates). */
  patchSnapshot: (change: (s: Snapshot) => Snapshot) => void;
}

export const ShellContext = createContext<ShellActions | null>(null);

export function useShell(): ShellActions {
  const actions = useContext(ShellContext);
  if (!actions) throw new Error("useShell must be used inside the shell");
  return actions;
}
