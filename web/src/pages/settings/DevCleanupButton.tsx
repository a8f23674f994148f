import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import { useDialog } from "../../components/DialogProvider";
import { formatBytes } from "../../lib/format";
import { useShell } from "../../shell/context";

/** "清理开发缓存" of the data section; `busy` is shared with the backup cleanup. */
export function DevCleanupButton({ busy, setBusy, onDone }: { busy: boolean; setBusy: (b: boolean) => void; onDone?: () => void }) {
  const { notify } = useShell();
  const dialog = useDialog();
  const run = async () => {
    const ok = await dialog.confirm({
      title: "清理开发缓存",
      message: "将清理源码目录中的 Debug / Release 编译缓存、前端打包工具缓存和前端构建产物（dist）。账本与项目文件不会被删除。继续？",
      confirmText: "清理",
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    try {
      const r = await api.cleanupDevArtifacts();
      if (r.removed > 0) notify("ok", `清理完成，释放 ${formatBytes(r.freed)}`);
      else notify("info", "没有可清理的缓存（或文件正被占用）");
      onDone?.();
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button className="btn sm" disabled={busy} onClick={() => void run()}>
      {busy ? "清理中…" : "清理开发缓存"}
    </button>
  );
}

/** A minimal data section holding the cleanup until the full section lands. */
export function DevCleanupSection() {
  const [busy, setBusy] = useState(false);
  return (
    <div className="settings-stack">
      <div className="panel">
        <div className="panel-body">
          <p className="muted settings-text">
            清理开发缓存会删除程序自身源码目录里的 Debug / Release 编译缓存、前端打包工具缓存和构建好的前端（dist），不会删除账本或项目文件。
          </p>
          <div className="settings-actions">
            <DevCleanupButton busy={busy} setBusy={setBusy} />
          </div>
        </div>
      </div>
    </div>
  );
}
