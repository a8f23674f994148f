import { MonitorUp, ShieldCheck, Smartphone, type LucideIcon } from "lucide-react";
import { useState } from "react";
import type { Snapshot } from "../../api/types";
import { AppearanceEditor } from "./AppearanceEditor";
import { PhoneSection } from "./PhoneSection";
import { SecuritySection, securityBadge } from "./SecuritySection";

interface Section {
  id: "security" | "phone" | "general";
  title: string;
  summary: string;
  icon: LucideIcon;
}

// The sections this build has, in the page's order; the first is shown on opening.
const sections: Section[] = [
  { id: "security", title: "安全与权限", summary: "Git 双钩子、Claude 守卫与数据目录 ACL", icon: ShieldCheck },
  { id: "phone", title: "手机与配对", summary: "配对二维码、已配对手机与中继", icon: Smartphone },
  { id: "general", title: "通用与外观", summary: "主题、启动行为", icon: MonitorUp },
];

export function SettingsPage({ snapshot }: { snapshot: Snapshot }) {
  const [selected, setSelected] = useState<Section["id"]>(sections[0].id);
  const current = sections.find((s) => s.id === selected) ?? sections[0];
  const Icon = current.icon;
  const badge = selected === "security" ? securityBadge(snapshot) : null;
  return (
    <div className="settings-layout">
      <nav className="settings-nav">
        {sections.map((s) => (
          <button key={s.id} className={`nav-item settings-nav-item${s.id === selected ? " active" : ""}`} title={s.summary} onClick={() => setSelected(s.id)}>
            <s.icon size={15} />
            <span className="nav-label">{s.title}</span>
          </button>
        ))}
      </nav>
      <div className="settings-body">
        <div className="settings-detail-head">
          <Icon size={17} />
          <h2>{current.title}</h2>
          {badge && <span className={`chip ${badge.tone}`}>{badge.text}</span>}
        </div>
        {selected === "security" ? <SecuritySection snapshot={snapshot} /> : selected === "phone" ? <PhoneSection snapshot={snapshot} /> : <AppearanceEditor />}
      </div>
    </div>
  );
}
