import { Palette } from "lucide-react";
import { AppearanceEditor } from "./AppearanceEditor";

// Only the section this build has: 通用与外观 with the appearance editor.
export function SettingsPage() {
  return (
    <div className="settings-layout">
      <nav className="settings-nav">
        <button className="nav-item active">
          <Palette size={15} />
          <span className="nav-label">通用与外观</span>
        </button>
      </nav>
      <div className="settings-body">
        <AppearanceEditor />
      </div>
    </div>
  );
}
