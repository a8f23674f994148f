// Files dropped on the window from outside (the shell's native drop event, not the
// page's own drag events): an attachment zone under the pointer takes them, anything
// else goes to drop_paths.

import { useEffect } from "react";
import { DRAG_DROP_EVENT, listen, nativeFileDrops } from "../api/bridge";
import { api } from "../api/native";
import { DropZoneRegistry, NativeDropTaker } from "../attachments/dropZones";
import type { Notify } from "../components/ToastStack";
import { useAction } from "../lib/useAsync";

interface DropPayload {
  type?: string;
  paths?: string[];
  position?: { x: number; y: number };
}

async function takeDrop(payload: unknown, notify: Notify, dropPaths: (paths: string[]) => Promise<unknown>) {
  const p = (payload ?? {}) as DropPayload;
  if (p.type !== "drop" || !p.paths?.length) return;
  const ratio = window.devicePixelRatio || 1;
  const zone = p.position ? DropZoneRegistry.findAt(p.position.x / ratio, p.position.y / ratio) : null;
  if (zone?.rawPaths) {
    zone.sink([], p.paths);
    notify("ok", `已加入 ${p.paths.length} 个附件`);
    return;
  }
  if (zone) {
    try {
      const items = await api.importAttachments(p.paths);
      if (items?.length) {
        zone.sink(items, p.paths);
        notify("ok", `已添加 ${items.length} 个附件`);
        return;
      }
    } catch {
      /* fall back to registering the paths */
    }
  }
  await dropPaths(p.paths);
}

export function useNativeDrop(notify: Notify, refresh: () => Promise<void>) {
  const { run: dropPaths } = useAction(async (paths: string[]) => {
    const messages = await api.dropPaths(paths);
    for (const m of messages ?? []) notify("ok", m);
    await refresh();
  }, notify);
  useEffect(() => {
    const off = listen(DRAG_DROP_EVENT, (p) => void takeDrop(p, notify, dropPaths));
    const release = nativeFileDrops() ? NativeDropTaker.take() : () => {};
    return () => {
      release();
      off.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [notify, dropPaths]);
}
