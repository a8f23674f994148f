// What the settings frame hands every section. A section is one file that exports one
// SettingsSection; sections.ts lists them in the page's order.

import type { LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import type { AppInfo, Config, Snapshot } from "../../api/types";
import type { Badge, HijackStatus } from "./model";

export interface SettingsContext {
  snapshot: Snapshot;
  /** The editable copy of config.json. */
  draft: Config;
  setDraftKey: (key: string, value: unknown) => void;
  /** The keys edited since the last save, as update_config takes them. */
  changes: () => Config;
  /** Replaces the whole draft with what update_config answered. */
  acceptSaved: (config: Config) => void;
  /** "保存参数": saves the draft, then reloads what depends on it. */
  saveParams: () => Promise<void>;
  saving: boolean;
  /** The last answers of the timed status loads, by key. */
  status: Record<string, unknown>;
  setStatus: (key: string, value: unknown) => void;
  hijack: HijackStatus | null;
  setHijack: (h: HijackStatus | null) => void;
  appInfo: AppInfo | null;
  reloadAppInfo: () => Promise<void>;
}

/** What a section's badge is drawn from. */
export type BadgeContext = Pick<SettingsContext, "snapshot" | "status" | "appInfo">;

/** A status call the frame makes once per visit, `delay` ms after the page opens. */
export interface StatusLoad {
  key: string;
  delay: number;
  call: () => Promise<unknown>;
  /** Failures are silent unless this is set. */
  reportError?: boolean;
  /** Made at once instead when the user opens the section before the delay is up. */
  early?: boolean;
  /** Follow-up work on the answer, e.g. a second call that needs it. */
  then?: (value: unknown, setStatus: (key: string, value: unknown) => void) => void;
}

export interface SettingsSection {
  id: string;
  title: string;
  summary: string;
  icon: LucideIcon;
  badge?: (ctx: BadgeContext) => Badge | null;
  loads?: StatusLoad[];
  Body: ComponentType<{ ctx: SettingsContext }>;
}
