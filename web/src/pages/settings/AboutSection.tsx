import { Info } from "lucide-react";
import { api } from "../../api/native";
import { HelpTip } from "../../components/HelpTip";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";
import { UPDATE_HELP, UpdateControls } from "./UpdateControls";

export const DEFAULT_VERSION = "0.1.0";

export function runtimeText(info: Record<string, unknown> | null): string {
  const name = typeof info?.shellName === "string" && info.shellName ? info.shellName : "WebKitGTK";
  const version = typeof info?.shellVersion === "string" && info.shellVersion ? info.shellVersion : "2";
  return `${name} ${version}`;
}

function Body({ ctx }: { ctx: SettingsContext }) {
  const { notify } = useShell();
  const info = ctx.appInfo;
  const agents = info?.agentCount ?? ctx.snapshot.stats?.installedAgents ?? 0;

  const { run: openPath } = useAction(api.openPath, notify);
  const { busy: exporting, run: exportDiagnostics } = useAction(async () => {
    const path = await api.exportDiagnostics();
    notify("ok", "诊断包已导出，可在打开的目录里附到 Issue");
    await openPath(path);
  }, notify);

  // The newest release of the repository named in the GitHub section, against this build.
  const { busy: checkingLedger, run: checkLedgerRepo } = useAction(async () => notify("info", await api.githubCheckUpdate()), notify);

  const { run: openLogs } = useAction(async () => api.openPath(await api.logsDir()), notify);

  return (
    <div className="settings-stack">
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <Info size={15} /> 版本与更新
          </div>
          <span className="chip accent">v{info?.version ?? DEFAULT_VERSION}</span>
        </div>
        <div className="panel-body">
          <div className="settings-rows">
            <div className="settings-row">
              <span className="settings-key">应用版本</span>
              <span className="about-version">{info?.version ?? "读取中…"}</span>
            </div>
            <div className="settings-row">
              <span className="settings-key">运行时</span>
              <span className="about-runtime">{runtimeText(info)}</span>
            </div>
            <div className="settings-row">
              <span className="settings-key">已检测 Agent</span>
              <span>{agents} 个</span>
            </div>
          </div>
          <UpdateControls
            extra={
              <button className="btn sm ghost" disabled={checkingLedger} onClick={() => void checkLedgerRepo()}>
                {checkingLedger ? "检查中…" : "检查账本仓库版本"}
              </button>
            }
          />
          <p className="muted settings-text">
            当前版本 {info?.version ?? "—"} <HelpTip text={UPDATE_HELP} />
          </p>
          <div className="settings-actions">
            <button className="btn sm" disabled={exporting} onClick={() => void exportDiagnostics()}>
              导出诊断包
            </button>
            <button className="btn sm" onClick={() => void openLogs()}>
              打开日志目录
            </button>
          </div>
          <p className="muted settings-text">
            崩溃与前端错误只写入本机 ~/.ostrand/logs，不会自动上传；诊断包会把用户目录替换为 ~、替换常见 Token 模式，但日志上下文仍可能包含项目名，公开前请自行检查再附到 Issue。
          </p>
        </div>
      </div>
    </div>
  );
}

export const aboutSection: SettingsSection = {
  id: "about",
  title: "关于与更新",
  summary: "版本信息、运行时与更新检查",
  icon: Info,
  badge: (ctx) => ({ text: `v${ctx.appInfo?.version ?? DEFAULT_VERSION}`, tone: "accent" }),
  Body,
};
