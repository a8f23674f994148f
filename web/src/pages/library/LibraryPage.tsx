import type { Snapshot } from "../../api/types";
import type { Notify } from "../../components/ToastStack";
import { PersonasPage, type PersonaStats } from "./PersonasPage";
import { SkillsPage, type SkillStats } from "./SkillsPage";

/** The persona and skill library: the shell shows it as 人设池 or as 技能库. */
export function LibraryPage({
  snapshot,
  notify,
  onRefresh,
  initialView,
  onStats,
  onSkillStats,
}: {
  snapshot: Snapshot;
  notify: Notify;
  onRefresh: () => Promise<void> | void;
  initialView: "personas" | "skills";
  onStats?: (stats: PersonaStats) => void;
  onSkillStats?: (stats: SkillStats) => void;
}) {
  if (initialView === "skills") return <SkillsPage agents={snapshot.agents ?? []} notify={notify} onRefresh={onRefresh} onStats={onSkillStats} />;
  return <PersonasPage snapshot={snapshot} notify={notify} onRefresh={onRefresh} onStats={onStats} />;
}
