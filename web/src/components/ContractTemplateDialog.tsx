import { useState } from "react";
import { api } from "../api/native";
import { useLoad } from "../lib/useAsync";
import { Modal } from "./Modal";

export function ContractTemplateDialog({ projectName, onClose }: { projectName: string; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  useLoad(
    () =>
      api.contractTemplate(projectName).then(
        (t) => String(t ?? ""),
        () => "读取契约模板失败",
      ),
    setText,
    [projectName],
  );
  return (
    <Modal
      wide
      title="全局记账契约（注入到项目根目录的内容）"
      subtitle={`项目：${projectName} · 这是写入 CLAUDE.md / AGENTS.md 等的实际文本`}
      onClose={onClose}
      modalClass="contract-template-modal"
      footer={
        <button className="btn primary" onClick={onClose}>
          知道了
        </button>
      }
    >
      {/* The template is outside text: shown as text, never as markup. */}
      <pre className="contract-template">{text ?? "加载中…"}</pre>
    </Modal>
  );
}
