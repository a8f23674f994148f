import { AlertTriangle, Info } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../lib/useLatest";
import { Modal } from "./Modal";

export interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}
export interface PromptOptions extends ConfirmOptions {
  defaultValue?: string;
  placeholder?: string;
  allowEmpty?: boolean;
}

interface DialogApi {
  confirm(options: ConfirmOptions | string): Promise<boolean>;
  prompt(options: PromptOptions | string): Promise<string | null>;
}

type Request =
  | { kind: "confirm"; options: ConfirmOptions; resolve: (v: boolean) => void }
  | { kind: "prompt"; options: PromptOptions; resolve: (v: string | null) => void };

const DialogContext = createContext<DialogApi | null>(null);

export function useDialog(): DialogApi {
  const api = useContext(DialogContext);
  if (!api) throw new Error("useDialog must be used inside DialogProvider");
  return api;
}

export function DialogProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<Request | null>(null);
  const [value, setValue] = useState("");
  const current = useRef<Request | null>(null);

  const open = useCallback((next: Request) => {
    // A new request replaces the open one; the replaced one answers as cancelled.
    const old = current.current;
    if (old?.kind === "confirm") old.resolve(false);
    else if (old) old.resolve(null);
    current.current = next;
    setValue(next.kind === "prompt" ? next.options.defaultValue ?? "" : "");
    setRequest(next);
  }, []);

  const api = useMemo<DialogApi>(
    () => ({
      confirm: (o) =>
        new Promise<boolean>((resolve) => open({ kind: "confirm", options: typeof o === "string" ? { message: o } : o, resolve })),
      prompt: (o) =>
        new Promise<string | null>((resolve) => open({ kind: "prompt", options: typeof o === "string" ? { message: o } : o, resolve })),
    }),
    [open],
  );

  const finish = useCallback((answer: boolean | string | null) => {
    const r = current.current;
    if (!r) return;
    current.current = null;
    setRequest(null);
    if (r.kind === "confirm") r.resolve(answer === true);
    else r.resolve(typeof answer === "string" ? answer : null);
  }, []);

  return (
    <DialogContext.Provider value={api}>
      {children}
      {request && <DialogView request={request} value={value} setValue={setValue} finish={finish} />}
    </DialogContext.Provider>
  );
}

function DialogView({
  request,
  value,
  setValue,
  finish,
}: {
  request: Request;
  value: string;
  setValue: (v: string) => void;
  finish: (answer: boolean | string | null) => void;
}) {
  const o = request.options;
  const isPrompt = request.kind === "prompt";
  const allowEmpty = isPrompt && (o as PromptOptions).allowEmpty;
  const blocked = isPrompt && !allowEmpty && value.trim() === "";
  const inputRef = useRef<HTMLInputElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const state = useLatest({ value, blocked });

  useEffect(() => {
    const t = setTimeout(() => (isPrompt ? inputRef.current : okRef.current)?.focus(), 30);
    return () => clearTimeout(t);
  }, [request, isPrompt]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        finish(isPrompt ? null : false);
      } else if (e.key === "Enter") {
        e.preventDefault();
        if (!isPrompt) finish(true);
        else if (!state.current.blocked) finish(state.current.value);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [finish, isPrompt, state]);

  const cancel = () => finish(isPrompt ? null : false);
  return (
    <Modal
      title={o.title ?? (isPrompt ? "请输入" : "请确认")}
      onClose={cancel}
      backdropClass="dialog-backdrop"
      modalClass="dialog-modal"
      footer={
        <>
          <button className="btn ghost" onClick={cancel}>
            {o.cancelText ?? "取消"}
          </button>
          <button
            ref={okRef}
            className={`btn ${o.danger ? "danger" : "primary"}`}
            disabled={blocked}
            onClick={() => finish(isPrompt ? value : true)}
          >
            {o.confirmText ?? (isPrompt ? "确定" : "确认")}
          </button>
        </>
      }
    >
      <div className="dialog-body">
        <div className={`dialog-icon${o.danger ? " danger" : ""}`}>{o.danger ? <AlertTriangle size={18} /> : <Info size={18} />}</div>
        <div className="dialog-message">
          {o.message}
          {isPrompt && (
            <input
              ref={inputRef}
              className="input"
              value={value}
              placeholder={(o as PromptOptions).placeholder ?? ""}
              onChange={(e) => setValue(e.target.value)}
            />
          )}
        </div>
      </div>
    </Modal>
  );
}
