import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { UpdateInfo } from "../../api/types";
import { useShell } from "../../shell/context";

export const UPDATE_HELP =
  "「检查应用更新」优先读取官网服务器的最新清单（国内免梯子），读不到时回退 GitHub Release；发现新版本后可直接下载并静默安装，安装包会先做 SHA-256 校验。";

// How long the success toast stays readable before the program ends for the hand-over.
export const QUIT_DELAY_MS = 1200;

/** The about section's update check, install and release page. `extra` sits beside the check button. */
export function UpdateControls({ extra }: { extra?: React.ReactNode }) {
  const { notify } = useShell();
  const [busy, setBusy] = useState<"" | "update" | "install">("");
  const [info, setInfo] = useState<UpdateInfo | null>(null);

  const check = async () => {
    setBusy("update");
    try {
      const u = await api.checkAppUpdate();
      setInfo(u);
      if (u.hasUpdate) notify("info", `发现新版本 ${u.latest}（当前 ${u.current}）`);
      else notify("ok", `已是最新版本 ${u.current}`);
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setBusy("");
    }
  };

  const install = async () => {
    if (!info?.assetUrl) return;
    setBusy("install");
    notify("info", "正在下载更新，下载完成后会自动安装并重启");
    try {
      await api.installAppUpdate(info.assetUrl, info.sha256);
      notify("ok", "安装器已就绪，应用即将退出");
      // The busy marker stays: the program is about to end.
      setTimeout(() => {
        api.quitApp().catch(() => {});
      }, QUIT_DELAY_MS);
    } catch (e) {
      notify("error", errorText(e));
      setBusy("");
    }
  };

  const canInstall = !!info && info.hasUpdate && !!info.assetUrl && !!info.sha256;
  return (
    <div className="update-controls">
      <div className="settings-actions">
        <button className="btn sm" disabled={busy !== ""} onClick={() => void check()}>
          <RefreshCw size={13} className={busy === "update" ? "spin" : undefined} /> 检查应用更新
        </button>
        {extra}
      </div>
      {info && (
        <p className="settings-text update-result">{info.hasUpdate ? `新版本 ${info.latest}（当前 ${info.current}）` : `已是最新 ${info.current}`}</p>
      )}
      {info && (canInstall || info.url) && (
        <div className="settings-actions">
          {canInstall && (
            <button className="btn sm primary" disabled={busy !== ""} onClick={() => void install()}>
              {busy === "install" ? "正在下载并安装…" : `下载并安装 ${info.latest}`}
            </button>
          )}
          {info.url && (
            <button className="btn sm ghost" onClick={() => void api.openUrl(info.url).catch((e) => notify("error", errorText(e)))}>
              打开发布页
            </button>
          )}
        </div>
      )}
    </div>
  );
}
