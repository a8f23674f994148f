import { useRef, useState } from "react";
import { api } from "../../api/native";
import type { Notify } from "../../components/ToastStack";
import { useLoad } from "../../lib/useAsync";
import { MEMORY_TEMPLATE, PERSONA_TEMPLATE, type PersonaFileEntry, type PersonaPoolView } from "./personaModel";

/** The persona editor's file, name and text, and the read that fills it. */
export function usePersonaEditor(notify: Notify) {
  const [fileName, setFileName] = useState("");
  const [nameInput, setNameInput] = useState("PERSONA.md");
  const [text, setText] = useState("");
  const [base, setBase] = useState<string | null>(null);
  const [loadingFile, setLoadingFile] = useState(false);
  // The file being read into the editor. A new value (or null) drops the answer of the
  // read before it, so only the newest read may fill the editor or report that it failed.
  const [reading, setReading] = useState<{ poolId: string; name: string; round: number } | null>(null);
  const round = useRef(0);
  useLoad(
    () => (reading ? api.readPoolPersona(reading.poolId, reading.name).then((c) => String(c ?? "")) : Promise.resolve(null)),
    (content) => {
      if (content === null) return;
      setText(content);
      setBase(content);
      setLoadingFile(false);
    },
    [reading],
    (kind, message) => {
      setLoadingFile(false);
      notify(kind, message);
    },
  );

  const resetEditor = () => {
    setReading(null);
    setFileName("");
    setNameInput("PERSONA.md");
    setText("");
    setBase(null);
    setLoadingFile(false);
  };

  const openFile = (p: PersonaPoolView, file: PersonaFileEntry | undefined) => {
    if (!file) {
      resetEditor();
      return;
    }
    setFileName(file.name);
    setNameInput(file.name);
    if (file.kind !== "persona") {
      setReading(null);
      setText("");
      setBase(null);
      setLoadingFile(false);
      return;
    }
    setLoadingFile(true);
    // Opening the same file again reads it again: the round makes it a new read.
    setReading({ poolId: p.id, name: file.name, round: ++round.current });
  };

  const startNew = (memory: boolean) => {
    setReading(null);
    setFileName("");
    setNameInput(memory ? "MEMORY.md" : "PERSONA.md");
    setText(memory ? MEMORY_TEMPLATE : PERSONA_TEMPLATE);
    setBase(null);
    setLoadingFile(false);
  };

  return { fileName, nameInput, setNameInput, text, setText, base, setBase, loadingFile, resetEditor, openFile, startNew };
}
