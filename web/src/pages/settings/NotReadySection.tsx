import type { LucideIcon } from "lucide-react";
import type { SettingsSection } from "./frame";

/** A section whose subsystem is not in this build: one line until it lands. */
export function notReadySection(id: string, title: string, summary: string, icon: LucideIcon, feature: string): SettingsSection {
  return {
    id,
    title,
    summary,
    icon,
    Body: () => (
      <div className="settings-stack">
        <div className="panel">
          <div className="panel-body muted settings-not-ready">该功能尚未就绪：{feature}</div>
        </div>
      </div>
    ),
  };
}
