import { useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { Notify } from "../../components/ToastStack";
import { MEMORY_TEMPLATE, PERSONA_TEMPLATE, type PersonaFileEntry, type PersonaPoolView } from "./personaModel";

/** The persona editor's file, name and text, and the read that fills it. */
export function usePersonaEditor(notify: Notify) {
  const [fileName, setFileName] = useState("");
  const [nameInput, setNameInput] = useState("PERSONA.md");
  const [text, setText] = useState("");
  const [base, setBase] = useState<string | null>(null);
  const [loadingFile, setLoadingFile] = useState(false);
  // Only the newest file read may fill the editor, or report that it failed.
  const readSeq = useRef(0);

  const resetEditor = () => {
    readSeq.current++;
    setFileName("");
    setNameInput("PERSONA.md");
    setText("");
    setBase(null);
    setLoadingFile(false);
  };

  const openFile = async (p: PersonaPoolView, file: PersonaFileEntry | undefined) => {
    if (!file) {
      resetEditor();
      return;
    }
    const seq = ++readSeq.current;
    setFileName(file.name);
    setNameInput(file.name);
    if (file.kind !== "persona") {
      setText("");
      setBase(null);
      setLoadingFile(false);
      return;
    }
    setLoadingFile(true);
    try {
      const content = String((await api.readPoolPersona(p.id, file.name)) ?? "");
      if (seq !== readSeq.current) return;
      setText(content);
      setBase(content);
    } catch (e) {
      if (seq === readSeq.current) notify("error", errorText(e));
    } finally {
      if (seq === readSeq.current) setLoadingFile(false);
    }
  };

  const startNew = (memory: boolean) => {
    readSeq.current++;
    setFileName("");
    setNameInput(memory ? "MEMORY.md" : "PERSONA.md");
    setText(memory ? MEMORY_TEMPLATE : PERSONA_TEMPLATE);
    setBase(null);
    setLoadingFile(false);
  };

  return { fileName, nameInput, setNameInput, text, setText, base, setBase, loadingFile, resetEditor, openFile, startNew };
}
