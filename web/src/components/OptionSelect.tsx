import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

export interface SelectOption {
  value: string;
  label: string;
  title?: string;
  icon?: ReactNode;
}

export function OptionSelect({
  value,
  options,
  onChange,
  placeholder = "请选择",
  disabled,
  title,
}: {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  title?: string;
}) {
  const [open, setOpen] = useState(false);
  const [scrolling, setScrolling] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  useEffect(() => () => clearTimeout(timer.current), []);
  const current = options.find((o) => o.value === value);
  return (
    <div className="agent-select" ref={box} data-no-detail>
      <button
        type="button"
        className="agent-select-trigger"
        disabled={disabled}
        data-tip={title}
        onClick={() => !disabled && setOpen((o) => !o)}
      >
        {current?.icon}
        <span className="label">{current ? current.label : placeholder}</span>
        <ChevronDown size={13} />
      </button>
      {open && (
        <div
          className={`agent-select-menu${scrolling ? " scrolling" : ""}`}
          onScroll={() => {
            setScrolling(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setScrolling(false), 700);
          }}
        >
          {options.map((o) => (
            <button
              key={o.value}
              type="button"
              data-tip={o.title}
              className={o.value === value ? "active" : ""}
              onClick={() => {
                onChange(o.value);
                setOpen(false);
              }}
            >
              {o.icon}
              {o.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
