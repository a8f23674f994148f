import { useMemo, useState } from "react";
import type { AgentSession, Project } from "../../api/types";
import { Modal } from "../../components/Modal";
import { OptionSelect } from "../../components/OptionSelect";
import { recentChatProjectTime } from "../../lib/recent";
import { chatAgents } from "./model";

export function newChatSession(agentId: string, project: Project, now = new Date()): AgentSession {
  return {
    id: "",
    agentId,
    agent: chatAgents.find((a) => a.id === agentId)?.label ?? agentId,
    title: "新对话",
    project: project.alias || project.name,
    cwd: project.path,
    updatedAt: now.toISOString(),
    messageCount: 0,
    source: "",
    tokens: 0,
  };
}

export function NewChatDialog({
  projects,
  onClose,
  onStart,
}: {
  projects: Project[];
  onClose: () => void;
  onStart: (session: AgentSession) => void;
}) {
  const ordered = useMemo(() => [...projects].sort((a, b) => recentChatProjectTime(b) - recentChatProjectTime(a)), [projects]);
  const [agentId, setAgentId] = useState("claude-code");
  const [projectId, setProjectId] = useState(ordered[0]?.id ?? "");
  const project = ordered.find((p) => p.id === projectId);
  return (
    <Modal
      title="新对话"
      subtitle="选择一个已登记项目作为工作目录；会话会直接由本机 CLI 创建"
      onClose={onClose}
      footer={
        <>
          <button className="btn" onClick={onClose}>
            取消
          </button>
          <button className="btn primary" disabled={!project} onClick={() => project && onStart(newChatSession(agentId, project))}>
            开始
          </button>
        </>
      }
    >
      {ordered.length === 0 ? (
        <p className="muted">还没有登记项目。先到「项目」页添加一个目录，再回来新建对话。</p>
      ) : (
        <>
          <div className="field">
            <span className="field-label">Agent</span>
            <OptionSelect value={agentId} title="新建对话使用的 CLI" options={chatAgents.map((a) => ({ value: a.id, label: a.label }))} onChange={setAgentId} />
          </div>
          <div className="field">
            <span className="field-label">项目目录</span>
            <OptionSelect
              value={projectId}
              title="会话的工作目录"
              options={ordered.map((p) => ({ value: p.id, label: p.alias || p.name, title: p.path }))}
              onChange={setProjectId}
            />
          </div>
        </>
      )}
    </Modal>
  );
}
