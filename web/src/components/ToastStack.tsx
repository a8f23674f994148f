import { AlertTriangle, CheckCircle2, Info, Undo2, X } from "lucide-react";

export type ToastKind = "ok" | "error" | "info";
export interface ToastAction {
  label: string;
  onClick: () => void;
}
export interface ToastItem {
  id: number;
  kind: ToastKind;
  message: string;
  action?: ToastAction;
  duration: number;
}
export type Notify = (kind: ToastKind, message: string, action?: ToastAction) => void;

export function ToastStack({ items, onClose }: { items: ToastItem[]; onClose: (id: number) => void }) {
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} className={`toast ${t.kind}`}>
          <span className="toast-progress" style={{ animationDuration: `${t.duration}ms` }} />
          <span className={`toast-icon ${t.kind}`}>
            {t.kind === "ok" ? <CheckCircle2 size={16} /> : t.kind === "error" ? <AlertTriangle size={16} /> : <Info size={16} />}
          </span>
          <span className="toast-message">{t.message}</span>
          {t.action && (
            <button
              className="toast-action"
              onClick={() => {
                t.action!.onClick();
                onClose(t.id);
              }}
            >
              <Undo2 size={13} />
              {t.action.label}
            </button>
          )}
          <button className="toast-close" aria-label="关闭" onClick={() => onClose(t.id)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
