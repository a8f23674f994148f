import { useRef } from "react";
import { api } from "../api/native";
import { GripResize } from "./gestures";

// The handle at the panel's foot. Dragging asks for a new window height (the native
// side bounds it); a double click folds the panel.
export function IslandGrip({ onFold, now = () => performance.now() }: { onFold: () => void; now?: () => number }) {
  const resize = useRef(new GripResize()).current;
  const end = () => resize.end();
  return (
    <div
      className="island-grab"
      data-tip="拖动调整高度 · 双击收起"
      onDoubleClick={onFold}
      onPointerDown={(e) => {
        resize.begin(e.clientY, window.innerHeight);
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const height = resize.move(e.clientY, now());
        if (height !== null) api.setWidgetHeight(height).catch(() => {});
      }}
      onPointerUp={end}
      onPointerCancel={end}
    >
      <span className="island-grab-bar" />
    </div>
  );
}
