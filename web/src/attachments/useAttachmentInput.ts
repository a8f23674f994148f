import { useCallback, useEffect, useState, type ClipboardEvent, type DragEvent } from "react";
import { nativeFileDrops } from "../api/bridge";
import { api } from "../api/native";
import type { Attachment } from "../api/types";
import type { Notify } from "../components/ToastStack";
import { parsePastedPaths } from "../lib/paths";
import { useAction } from "../lib/useAsync";
import { useLatest } from "../lib/useLatest";
import { DropZoneRegistry, NativeDropTaker, readFileAsDataUrl } from "./dropZones";

// WebKit offers files dragged in from a file manager as a list of file: addresses, not
// always as "Files"; while the drag is on, only the types can be read.
function mayCarryFiles(data: DataTransfer | null | undefined): boolean {
  const types = Array.from(data?.types ?? []);
  return types.includes("Files") || (nativeFileDrops() && NativeDropTaker.active() && types.includes("text/uri-list"));
}
function carriesFiles(data: DataTransfer | null | undefined): boolean {
  const types = Array.from(data?.types ?? []);
  if (types.includes("Files")) return true;
  if (!types.includes("text/uri-list")) return false;
  return (data?.getData("text/uri-list") ?? "").split(/\r?\n/).some((line) => line.trim().startsWith("file:"));
}

export type AddAttachments = (attachments: Attachment[], droppedPaths?: string[]) => void;

export function useAttachmentInput(add: AddAttachments, notify: Notify, zone?: string, rawPaths = false) {
  const [dragging, setDragging] = useState(false);
  const addRef = useLatest(add);

  useEffect(() => {
    if (!zone) return;
    return DropZoneRegistry.register(zone, (a, p) => addRef.current(a, p), rawPaths);
  }, [zone, rawPaths, addRef]);

  const added = (out: Attachment[]) => {
    if (out.length) addRef.current(out);
    return out.length;
  };
  const addedText = (n: number) => (n ? `已添加 ${n} 个附件` : null);
  const { busy: importingFiles, run: importFileList } = useAction(
    async (list: File[]) => {
      const out: Attachment[] = [];
      for (const f of list) {
        const data = await readFileAsDataUrl(f);
        out.push(await api.importAttachmentData(f.name || "粘贴附件", f.type || "", data));
      }
      return added(out);
    },
    notify,
    addedText,
  );
  const { busy: importingPaths, run: importPaths } = useAction(async (paths: string[]) => added((await api.importAttachments(paths)) ?? []), notify, addedText);
  const importing = importingFiles || importingPaths;
  const importFiles = useCallback(
    async (files: File[]) => {
      const list = files.filter((f) => f.size > 0);
      if (list.length) await importFileList(list);
    },
    [importFileList],
  );

  const onPaste = useCallback(
    (e: ClipboardEvent) => {
      const data = e.clipboardData;
      if (!data) return;
      let files = Array.from(data.files ?? []);
      if (!files.length) {
        files = Array.from(data.items ?? [])
          .filter((i) => i.kind === "file")
          .map((i) => i.getAsFile())
          .filter((f): f is File => !!f);
      }
      if (files.length) {
        e.preventDefault();
        void importFiles(files);
        return;
      }
      const paths = parsePastedPaths(data.getData("text/plain") ?? "");
      if (paths.length) {
        e.preventDefault();
        void importPaths(paths);
      }
    },
    [importFiles, importPaths],
  );

  const onDragOver = useCallback((e: DragEvent) => {
    if (mayCarryFiles(e.dataTransfer)) {
      e.preventDefault();
      setDragging(true);
    }
  }, []);
  const onDragLeave = useCallback(() => setDragging(false), []);
  const onDrop = useCallback(
    (e: DragEvent) => {
      setDragging(false);
      // In the main window the same drop also arrives as the native drop event, with
      // paths, and is imported from there; here it is only kept from landing as text.
      if (nativeFileDrops() && NativeDropTaker.active() && carriesFiles(e.dataTransfer)) {
        e.preventDefault();
        return;
      }
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (files.length) {
        e.preventDefault();
        void importFiles(files);
      }
    },
    [importFiles],
  );

  const zoneProps = DropZoneRegistry.zoneAttribute(zone);
  // What a text field that takes pasted and dropped files spreads onto itself.
  const fieldProps = { ...zoneProps, onPaste, onDragOver, onDragLeave, onDrop };
  return { dragging, importing, importFiles, zoneProps, fieldProps, onPaste, onDragOver, onDragLeave, onDrop };
}
