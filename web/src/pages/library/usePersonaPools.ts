import { useEffect, useState } from "react";
import { api } from "../../api/native";
import type { Notify } from "../../components/ToastStack";
import { useAction } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { normalizePools, type PersonaFileEntry, type PersonaPoolView, type PersonaStats } from "./personaModel";

/**
 * The pools and the one selected. Showing a new list picks the wanted pool and file, else
 * keeps the selected pool, else the first, and opens its file in the editor.
 */
export function usePersonaPools(
  editor: { openFile: (p: PersonaPoolView, file: PersonaFileEntry | undefined) => void; resetEditor: () => void },
  notify: Notify,
  onStats?: (stats: PersonaStats) => void,
) {
  const [pools, setPools] = useState<PersonaPoolView[]>([]);
  const [poolId, setPoolId] = useState("");
  const { openFile, resetEditor } = editor;
  const statsRef = useLatest(onStats);

  const takePools = (list: PersonaPoolView[]) => {
    setPools(list);
    statsRef.current?.({ pools: list.length, personas: list.reduce((n, p) => n + p.files.filter((f) => f.kind === "persona").length, 0) });
  };

  const showPools = (list: PersonaPoolView[], wantPool?: string, wantFile?: string) => {
    takePools(list);
    const next = list.find((p) => p.id === wantPool) ?? list.find((p) => p.id === poolId) ?? list[0];
    if (!next) {
      setPoolId("");
      resetEditor();
      return;
    }
    setPoolId(next.id);
    const file = next.files.find((f) => f.name === wantFile) ?? next.files.find((f) => f.kind === "persona");
    openFile(next, file);
  };

  const { run: reload } = useAction(async (wantPool?: string, wantFile?: string) => {
    await showPools(normalizePools(await api.listPersonaPools()), wantPool, wantFile);
  }, notify);
  const reloadRef = useLatest(reload);

  useEffect(() => {
    void reloadRef.current();
  }, [reloadRef]);
  return { pools, poolId, setPoolId, showPools, reload };
}
