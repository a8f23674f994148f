import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { api } from "../../api/native";
import type { UpdateInfo } from "../../api/types";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";

export const UPDATE_HELP =
  "「检查应用更新」优先读取官网服务器的最新清单（国内免梯子），读不到时回退 GitHub Release；发现新版本后可直接下载并静默安装，安装包会先做 SHA-256 校验。";

// How long the success toast stays readable before the program ends for the hand-over.
export const QUIT_DELAY_MS = 1200;

/** The about section's update check, install and release page. `extra` sits beside the check button. */
export function UpdateControls({ extra }: { extra?: React.ReactNode }) {
  const { notify } = useShell();
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  // Set once the installer is ready: the program is about to end, so nothing may start again.
  const [quitting, setQuitting] = useState(false);
  const { run: openUrl } = useAction(api.openUrl, notify);

  const { busy: checking, run: check } = useAction(async () => {
    const u = await api.checkAppUpdate();
    setInfo(u);
    if (u.hasUpdate) notify("info", `发现新版本 ${u.latest}（当前 ${u.current}）`);
    else notify("ok", `已是最新版本 ${u.current}`);
  }, notify);

  const { busy: installing, run: runInstall } = useAction(async (assetUrl: string, sha256: string) => {
    await api.installAppUpdate(assetUrl, sha256);
    setQuitting(true);
    notify("ok", "安装器已就绪，应用即将退出");
    setTimeout(() => {
      api.quitApp().catch(() => {});
    }, QUIT_DELAY_MS);
  }, notify);
  const install = async () => {
    if (!info?.assetUrl) return;
    notify("info", "正在下载更新，下载完成后会自动安装并重启");
    await runInstall(info.assetUrl, info.sha256);
  };

  const busy = checking || installing || quitting;
  const canInstall = !!info && info.hasUpdate && !!info.assetUrl && !!info.sha256;
  return (
    <div className="update-controls">
      <div className="settings-actions">
        <button className="btn sm" disabled={busy} onClick={() => void check()}>
          <RefreshCw size={13} className={checking ? "spin" : undefined} /> 检查应用更新
        </button>
        {extra}
      </div>
      {info && (
        <p className="settings-text update-result">{info.hasUpdate ? `新版本 ${info.latest}（当前 ${info.current}）` : `已是最新 ${info.current}`}</p>
      )}
      {info && (canInstall || info.url) && (
        <div className="settings-actions">
          {canInstall && (
            <button className="btn sm primary" disabled={busy} onClick={() => void install()}>
              {installing || quitting ? "正在下载并安装…" : `下载并安装 ${info.latest}`}
            </button>
          )}
          {info.url && (
            <button className="btn sm ghost" onClick={() => void openUrl(info.url)}>
              打开发布页
            </button>
          )}
        </div>
      )}
    </div>
  );
}
