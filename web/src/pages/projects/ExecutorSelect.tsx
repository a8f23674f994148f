import type { DetectedAgent, Project } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { OptionSelect } from "../../components/OptionSelect";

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
  // What a run would start, which is not always the stored choice (an agent since removed).
  const value = project.executorId || project.executorAgent || "";
  return (
    <OptionSelect
      value={value}
      placeholder="选择执行 Agent"
      title="只影响待办启动时优先使用哪个 Agent，不改变契约注入目标"
      disabled={disabled}
      onChange={onChange}
      options={installed.map((a) => ({ value: a.id, label: a.name, icon: <AgentAvatar id={a.id} name={a.name} size={16} /> }))}
    />
  );
}
