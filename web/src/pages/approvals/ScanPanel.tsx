import { useState } from "react";
import { api } from "../../api/native";
import type { Project, SecretScanReport } from "../../api/types";
import { OptionSelect } from "../../components/OptionSelect";
import { formatRelativeTime } from "../../lib/format";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";

/** The secret scan of one Git project's pending changes, before anything is committed. */
export function ScanPanel({ gitProjects }: { gitProjects: Project[] }) {
  const { notify } = useShell();
  const [scanProject, setScanProject] = useState("");
  const [report, setReport] = useState<SecretScanReport | null>(null);
  const chosen = gitProjects.some((p) => p.id === scanProject) ? scanProject : (gitProjects[0]?.id ?? "");
  const { busy: scanning, run: scan } = useAction(async () => {
    const r = await api.scan(chosen);
    setReport(r);
    if (r.hits.length > 0) notify("error", `扫描命中 ${r.hits.length} 处敏感内容`);
    else if (r.incomplete || !r.clean) notify("error", `扫描未能完成：${r.incompleteReason || "原因未知"}`);
    else notify("ok", "扫描通过：未发现敏感信息");
  }, notify);
  return (
    <section className="panel scan-panel">
      <div className="panel-head">
        <h3>提交前安全扫描</h3>
        <div data-tip="选择要扫描的 Git 项目" style={{ width: 200 }}>
          <OptionSelect
            value={chosen}
            disabled={gitProjects.length === 0}
            placeholder={gitProjects.length ? "选择项目" : "没有 Git 项目"}
            options={gitProjects.map((p) => ({ value: p.id, label: p.alias || p.name, title: p.name }))}
            onChange={(v) => {
              setScanProject(v);
              setReport(null);
            }}
          />
        </div>
        <button className="btn scan-run" disabled={!chosen || scanning} onClick={() => void scan()}>
          {scanning ? "扫描中…" : "扫描当前变更"}
        </button>
      </div>
      {report ? (
        <div className="scan-report">
          <strong>
            {report.hits.length > 0
              ? `命中 ${report.hits.length} 处敏感内容`
              : report.clean
                ? "扫描通过"
                : "扫描未能完成"}
          </strong>
          {report.incomplete && (
            <div className="scan-unfinished">未能读取的部分不算通过：{report.incompleteReason || "原因未知"}</div>
          )}
          <div className="muted">
            {report.files} 文件 · {report.lines} 行 · {formatRelativeTime(report.scannedAt)}
          </div>
          {report.hits.map((h, i) => (
            <div key={i} className="scan-hit">
              <span>{h.rule}</span>
              {h.line > 0 && <span>{`${h.file}:${h.line}`}</span>}
              <code>{h.preview}</code>
            </div>
          ))}
        </div>
      ) : (
        <p className="hint">扫描暂存区；若暂存区为空，则扫描工作区 diff 与未跟踪文件。密钥、私钥、token 前缀和敏感文件名都会阻断提交。</p>
      )}
    </section>
  );
}
