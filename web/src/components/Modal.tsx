import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { useLatest } from "../lib/useLatest";

export interface ModalProps {
  title: ReactNode;
  subtitle?: ReactNode;
  wide?: boolean;
  onClose: () => void;
  footer?: ReactNode;
  children?: ReactNode;
  backdropClass?: string;
  modalClass?: string;
}

// Open dialogs, newest last: Escape closes only the one on top.
const openModals: symbol[] = [];

export function Modal({ title, subtitle, wide, onClose, footer, children, backdropClass, modalClass }: ModalProps) {
  const close = useLatest(onClose);
  useEffect(() => {
    const me = Symbol("modal");
    openModals.push(me);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.isComposing && openModals[openModals.length - 1] === me) close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      openModals.splice(openModals.indexOf(me), 1);
      window.removeEventListener("keydown", onKey);
    };
  }, [close]);
  return (
    <div
      className={`modal-backdrop${backdropClass ? " " + backdropClass : ""}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className={`modal${wide ? " wide" : ""}${modalClass ? " " + modalClass : ""}`}
        role="dialog"
        aria-modal="true"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <div>
            <h3>{title}</h3>
            {subtitle && <p>{subtitle}</p>}
          </div>
          <button className="icon-btn" aria-label="关闭" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
