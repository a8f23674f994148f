import { BookOpen, HardDrive } from "lucide-react";
import { api } from "../../api/native";
import { useDialog } from "../../components/DialogProvider";
import { formatBytes } from "../../lib/format";
import { shortenPath } from "../../lib/paths";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";
import { backupKeep, folderOf } from "./model";

function Body({ ctx }: { ctx: SettingsContext }) {
  const { notify } = useShell();
  const dialog = useDialog();
  const stored = ctx.snapshot.config ?? {};
  const info = ctx.appInfo;
  const ledgerPath = ctx.snapshot.ledgerPath ?? "";
  const backupCount = info?.backupCount ?? 0;
  const backupSize = formatBytes(info?.backupSize ?? 0);

  const { run: openPath } = useAction(api.openPath, notify);
  const open = (path: string) => void openPath(path);

  const { busy: cleaningBackups, run: runCleanBackups } = useAction(async (keep: number) => {
    const r = await api.cleanupBackups(keep);
    notify("ok", `按「每文件保留 ${keep} 份」清理 ${r.removed} 个旧备份，释放 ${formatBytes(r.freed)}`);
    await ctx.reloadAppInfo();
  }, notify);
  const cleanBackups = async () => {
    const keep = backupKeep(stored);
    const ok = await dialog.confirm({
      title: "清理旧备份",
      message: `将按「每文件保留 ${keep} 份」删除更早的注入备份。账本正文与项目文件不受影响。继续？`,
      confirmText: "清理",
      danger: true,
    });
    if (ok) await runCleanBackups(keep);
  };

  const { busy: cleaningDev, run: runCleanDev } = useAction(async () => {
    const r = await api.cleanupDevArtifacts();
    if (r.removed > 0) notify("ok", `清理完成，释放 ${formatBytes(r.freed)}`);
    else notify("info", "没有可清理的缓存（或文件正被占用）");
    await ctx.reloadAppInfo();
  }, notify);
  const cleanDev = async () => {
    const ok = await dialog.confirm({
      title: "清理开发缓存",
      message: "清理 Palimar 源码目录里的 debug / release 构建缓存、前端打包缓存和已构建的前端（dist）？账本和项目文件不会被删除。",
      confirmText: "清理",
      danger: true,
    });
    if (ok) await runCleanDev();
  };
  // Both cleanups touch the same folders, so either run holds both buttons.
  const cleaning = cleaningBackups || cleaningDev;

  return (
    <div className="settings-stack">
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <BookOpen size={15} /> 本地账本
          </div>
          <button className="btn sm" disabled={!ledgerPath} onClick={() => open(folderOf(ledgerPath))}>
            打开目录
          </button>
        </div>
        <div className="panel-body">
          <div className="settings-rows">
            <div className="settings-row">
              <span className="settings-key">账本文件</span>
              <span className="mono" data-tip={ledgerPath}>
                {shortenPath(ledgerPath, 64)}
              </span>
            </div>
            <div className="settings-row">
              <span className="settings-key">项目指令 Inbox</span>
              <span className="mono">~/.ostrand/inbox/</span>
            </div>
            <div className="settings-row">
              <span className="settings-key">注入备份</span>
              <span className="mono">~/.ostrand/injected/backups</span>
            </div>
            <div className="settings-row">
              <span className="settings-key">提交阈值</span>
              <span>
                自动放行 ≤ {String(stored.autoAllowMaxLines ?? "")} 行 / ≤ {String(stored.autoAllowMaxFiles ?? "")} 文件 · 强制拆分 &gt;{" "}
                {String(stored.splitAboveLines ?? "")} 行 / &gt; {String(stored.splitAboveFiles ?? "")} 文件
              </span>
            </div>
          </div>
          <p className="muted settings-text">账本只追加不覆盖；阈值在「审批与自动化」中修改，提交前仍会执行密钥扫描。</p>
        </div>
      </div>
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <HardDrive size={15} /> 备份与存储
          </div>
          <span className="chip muted">
            备份 {backupCount} 个 · {backupSize}
          </span>
        </div>
        <div className="panel-body">
          <div className="settings-rows">
            <div className="settings-row">
              <span className="settings-key">本地数据</span>
              <span>
                {formatBytes(info?.dataSize ?? 0)} · <span className="mono">{shortenPath(info?.dataDir ?? "", 44)}</span>
              </span>
            </div>
            <div className="settings-row">
              <span className="settings-key">注入备份</span>
              <span>
                {backupCount} 个 · {backupSize}
              </span>
            </div>
          </div>
          <p className="muted settings-text">
            契约备份按每个文件保留最新 N 份，随时可以清理。清理开发缓存只删除 Palimar 自身源码目录里的 debug / release 构建缓存、前端打包缓存和已构建的前端（dist），不会动账本或项目文件。
          </p>
          <div className="settings-actions">
            <button className="btn sm" disabled={!info?.dataDir} onClick={() => open(info?.dataDir ?? "")}>
              打开数据目录
            </button>
            <button className="btn sm" disabled={cleaning} onClick={() => void cleanDev()}>
              {cleaning ? "清理中…" : "清理开发缓存"}
            </button>
            <button className="btn sm danger" disabled={cleaning} onClick={() => void cleanBackups()}>
              {cleaning ? "清理中…" : "按配置清理旧备份"}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

export const dataSection: SettingsSection = {
  id: "data",
  title: "数据、备份与存储",
  summary: "账本位置、注入备份与旧备份清理",
  icon: HardDrive,
  badge: (ctx) => (ctx.appInfo ? { text: `备份 ${ctx.appInfo.backupCount ?? 0} 个`, tone: "muted" } : { text: "读取中…", tone: "muted" }),
  Body,
};
