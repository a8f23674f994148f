import { useState } from "react";
import { api } from "../../api/native";
import type { Project } from "../../api/types";
import { Modal } from "../../components/Modal";
import type { Notify } from "../../components/ToastStack";
import { shortenPath } from "../../lib/paths";
import { useAction, useLoadStatus } from "../../lib/useAsync";

export function ProjectBriefDialog({
  project,
  notify,
  onClose,
  onSaved,
}: {
  project: Project;
  notify: Notify;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [text, setText] = useState("");
  // Saving replaces the whole brief: after a failed read it stays off.
  const brief = useLoadStatus(() => api.getBrief(project.id), (t) => setText(t ?? ""), [project.id], notify);
  const loading = brief.loading;
  const readFailed = !!brief.error;
  const { busy: saving, run: save } = useAction(async () => {
    const path = await api.saveBrief(project.id, text);
    notify("ok", `项目指令已保存：${shortenPath(String(path ?? ""), 52)}`);
    onSaved();
    onClose();
  }, notify);
  return (
    <Modal
      title={`给 Agent 的项目指令 · ${project.alias || project.name}`}
      subtitle="保存到 ~/.ostrand/inbox/，注入的契约会在会话开始时要求 Agent 读取"
      onClose={onClose}
      footer={
        <>
          <button className="btn ghost" onClick={onClose}>
            取消
          </button>
          <button className="btn primary" disabled={loading || saving || readFailed} onClick={() => void save()}>
            {saving ? "保存中…" : "保存指令"}
          </button>
        </>
      }
    >
      <p className="muted" style={{ fontSize: 12, marginBottom: 10 }}>
        这里写“交代给 Agent 的事情”：目标、约束、不要做什么、当前优先事项。它不会自动执行， 而是作为项目级 Inbox，由 Agent 在下次会话开始时读取。
      </p>
      <textarea
        className="textarea"
        style={{ minHeight: 220 }}
        disabled={loading || readFailed}
        value={loading ? "读取中…" : text}
        placeholder={"例如：\n- 优先修复 H5 端横屏图标挤压\n- 不要改动服务器配置\n- 完成后写 commit_proposal，不要自行 push"}
        onChange={(e) => setText(e.target.value)}
      />
    </Modal>
  );
}
