import { useEffect, useState } from "react";
import { listen } from "../../api/bridge";
import { api } from "../../api/native";
import type { AssistantTask } from "../../api/types";
import { useLoad } from "../../lib/useAsync";

/** The assistant's tasks, and the clock the page's relative times are drawn against. */
export function useAssistantTasks() {
  const [tasks, setTasks] = useState<AssistantTask[]>([]);
  const [now, setNow] = useState(() => Date.now());
  // The tasks are read again every few seconds and on every change the native side
  // reports; a failed read waits for the next one.
  const [round, setRound] = useState(0);
  useLoad(() => api.listAssistantTasks(), (t) => setTasks(t ?? []), [round]);
  useEffect(() => {
    const timer = setInterval(() => {
      setRound((n) => n + 1);
      setNow(Date.now());
    }, 3000);
    const unlisten = listen("assistant-task-changed", () => setRound((n) => n + 1)).catch(() => null);
    return () => {
      clearInterval(timer);
      void unlisten.then((u) => u?.());
    };
  }, []);
  return { tasks, now };
}
