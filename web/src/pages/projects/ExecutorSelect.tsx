import type { DetectedAgent, Project } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { OptionSelect, type SelectOption } from "../../components/OptionSelect";

export function ExecutorSelect({
  project,
  agents,
  disabled,
  onChange,
}: {
  project: Project;
  agents: DetectedAgent[];
  disabled?: boolean;
  onChange: (agentId: string) => void;
}) {
  const installed = agents.filter((a) => a.installed).sort((a, b) => a.name.localeCompare(b.name, "zh-CN"));
  const options: SelectOption[] = installed.map((a) => ({ value: a.id, label: a.name, icon: <AgentAvatar id={a.id} name={a.name} size={16} /> }));
  // The user's choice stays in view even when this machine cannot start it; what a run
  // would start instead (the snapshot's resolution) is said beside it.
  const chosen = (project.executorAgent ?? "").trim();
  const value = chosen || project.executorId || "";
  if (value && !installed.some((a) => a.id === value)) {
    const name = agents.find((a) => a.id === value)?.name ?? value;
    options.push({ value, label: `${name}（未安装）`, title: "本机没有检测到这个 Agent", icon: <AgentAvatar id={value} name={name} size={16} /> });
  }
  const runs = project.executorId ?? "";
  const note = value && runs !== value ? (runs ? `执行时启动 ${project.executorName || runs}` : "执行时没有可启动的 Agent") : "";
  return (
    <>
      <OptionSelect
        value={value}
        placeholder="选择执行 Agent"
        title="只影响待办启动时优先使用哪个 Agent，不改变契约注入目标"
        disabled={disabled}
        onChange={onChange}
        options={options}
      />
      {note && <span className="pp-executor-run muted">{note}</span>}
    </>
  );
}
