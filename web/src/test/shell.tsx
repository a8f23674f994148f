// The shell's actions for a page drawn alone: every action is a spy, and
// patchSnapshot redraws the page with the changed snapshot, as the shell would.

import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import type { Snapshot } from "../api/types";
import { DialogProvider } from "../components/DialogProvider";
import { ShellContext, type ShellActions } from "../shell/context";

export function renderPage(snapshot: Snapshot, page: (snapshot: Snapshot) => ReactElement, overrides: Partial<ShellActions> = {}) {
  let current = snapshot;
  const actions: ShellActions = {
    refresh: vi.fn(async () => {}),
    notify: vi.fn(),
    onNavigate: vi.fn(),
    onOpenPath: vi.fn(),
    onAddProject: vi.fn(async () => {}),
    onDiscover: vi.fn(),
    onAddTodo: vi.fn(),
    onRenameProject: vi.fn(async () => {}),
    onRemoveProject: vi.fn(async () => {}),
    onDeleteEntry: vi.fn(async () => {}),
    onOpenProject: vi.fn(),
    onOpenProgress: vi.fn(),
    onSelectProject: vi.fn(),
    patchSnapshot: (change) => {
      current = change(current);
      view.rerender(ui(current));
    },
    ...overrides,
  };
  const ui = (s: Snapshot) => (
    <DialogProvider>
      <ShellContext.Provider value={actions}>{page(s)}</ShellContext.Provider>
    </DialogProvider>
  );
  const view = render(ui(current));
  return { actions, snapshot: () => current };
}

/** The element whose hover tip is `text` (the page draws its own tips, not `title`). */
export function byTip(text: string, root: ParentNode = document): HTMLElement {
  const hit = [...root.querySelectorAll<HTMLElement>("[data-tip]")].filter((e) => e.dataset.tip === text);
  if (hit.length !== 1) throw new Error(`${hit.length} elements with the tip "${text}"`);
  return hit[0];
}

export function allByTip(text: string, root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("[data-tip]")].filter((e) => e.dataset.tip === text);
}
