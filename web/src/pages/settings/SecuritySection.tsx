import { Lock, ShieldCheck } from "lucide-react";
import { HelpTip } from "../../components/HelpTip";
import { useState } from "react";
import { api } from "../../api/native";
import type { AclStatus, Project, Snapshot } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import type { Tone } from "../../lib/kinds";
import { shortenPath } from "../../lib/paths";
import { delay, useAction, useLoad, useRowAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsSection } from "./frame";

export function securityBadge(snapshot: Snapshot): { text: string; tone: Tone } {
  const git = (snapshot.projects ?? []).filter((p) => p.isGit);
  if (!git.length) return { text: "暂无 Git 项目", tone: "muted" };
  const installed = git.filter((p) => p.guardInstalled).length;
  return { text: `守卫 ${installed}/${git.length}`, tone: installed === git.length ? "ok" : installed === 0 ? "danger" : "warn" };
}

function guardLook(p: Project): { chip: string; tone: Tone; line: string } {
  if (p.guardState === "installed") return { chip: "已安装", tone: "ok", line: "pre-commit + pre-push 已安装" };
  if (p.guardState === "partial") return { chip: "部分安装", tone: "warn", line: "只安装了一部分，建议重装或卸载" };
  if (p.guardDisabled) return { chip: "已关闭", tone: "danger", line: "已手动关闭，重启后不会自动安装" };
  return { chip: "未安装", tone: "danger", line: "未安装守卫" };
}

/** Drawn in the settings frame, the ACL status is the frame's timed load (`acl`, `onAcl`); alone, the section loads it itself. */
export function SecuritySection({ snapshot, acl: shared, onAcl }: { snapshot: Snapshot; acl?: AclStatus | null; onAcl?: (s: AclStatus) => void }) {
  const { notify, refresh } = useShell();
  const dialog = useDialog();
  const projects = snapshot.projects ?? [];
  const git = projects.filter((p) => p.isGit);
  const installed = git.filter((p) => p.guardInstalled).length;
  const claudeDetected = (snapshot.agents ?? []).some((a) => a.id === "claude-code" && a.installed);
  const badge = securityBadge(snapshot);

  const [own, setOwn] = useState<AclStatus | null>(null);
  const acl = onAcl ? (shared ?? null) : own;
  const setAcl = onAcl ?? setOwn;

  // Alone, the section waits as the frame would, so the page's first draw goes first.
  useLoad(
    (signal) => (onAcl ? Promise.resolve(null) : delay(160, signal).then(() => api.aclStatus())),
    (s) => s && setOwn(s),
    [!!onAcl],
  );

  const label = (p: Project) => p.alias || p.name;

  const { busy: projectBusy, run: runGuard } = useRowAction(async (id: string, call: (id: string) => Promise<{ message: string }>) => {
    const state = await call(id);
    notify("ok", state.message);
    await refresh();
  }, notify);
  // One guard change of one project: its confirmation, then the call and a refresh.
  const changeGuard = async (
    p: Project,
    confirm: Parameters<typeof dialog.confirm>[0],
    call: (id: string) => Promise<{ message: string }>,
  ) => {
    if (await dialog.confirm(confirm)) await runGuard(p.id, call);
  };

  const install = (p: Project) =>
    changeGuard(
      p,
      {
        title: "安装 Git 守卫",
        message: `为「${label(p)}」安装 pre-commit + pre-push 守卫？\n安装后该仓库的 git push 只能在 Palimar 中执行。`,
        confirmText: "安装",
      },
      api.installGuard,
    );

  const uninstall = (p: Project) =>
    changeGuard(
      p,
      {
        title: "移除 Git 守卫",
        message: `移除「${label(p)}」的 Palimar Git 守卫？原有 hook 会恢复。`,
        confirmText: "移除",
        danger: true,
      },
      api.uninstallGuard,
    );

  const { busy: claudeBusy, run: installClaude } = useAction(async () => {
    const r = await api.installClaudeGuard();
    notify(r.installed ? "ok" : "info", r.message);
    await refresh();
  }, notify);

  const { busy: bulkBusy, run: runInstallAll } = useAction(async (candidates: Project[]) => {
    let done = 0;
    try {
      for (const p of candidates) {
        await api.installGuard(p.id);
        done++;
      }
      notify("ok", `已为 ${done} 个 Git 项目安装双钩子`);
    } finally {
      // Earlier installs stay, so the rows are redrawn whatever happened.
      await refresh();
    }
  }, notify);

  const installAll = async () => {
    const candidates = git.filter((p) => !p.guardInstalled);
    if (!candidates.length) {
      notify("info", "所有 Git 项目都已安装守卫");
      return;
    }
    const ok = await dialog.confirm({
      title: "批量安装 Git 守卫",
      message: `将为 ${candidates.length} 个 Git 项目安装 pre-commit + pre-push 守卫。\n\n安装后这些仓库的 git push 只能在 Palimar 中执行，终端与其他 Agent 会被阻断。继续？`,
      confirmText: "全部安装",
    });
    if (ok) await runInstallAll(candidates);
  };

  const { busy: aclBusy, run: runAcl } = useAction(async (harden: boolean) => {
    const text = await (harden ? api.hardenDataAcl() : api.relaxDataAcl());
    notify("ok", text);
    setAcl(await api.aclStatus());
  }, notify);
  const changeAcl = async (harden: boolean) => {
    const ok = await dialog.confirm(
      harden
        ? {
            title: "加固数据目录 ACL",
            message: "加固数据目录 ACL？会把 ~/.ostrand 的权限改为 0700（只有当前用户可读写进入）。不会删除任何数据。",
            confirmText: "加固",
          }
        : {
            title: "解除数据目录 ACL 加固",
            message: "解除后 ~/.ostrand 会恢复为新建目录的默认权限（按 umask）。不会删除任何数据，但同一台电脑上的本机其他用户可能重新看到账本。",
            confirmText: "解除加固",
            danger: true,
          },
    );
    if (ok) await runAcl(harden);
  };

  return (
    <div className="settings-stack security-section">
      <div className="panel guard-panel">
        <div className="panel-head">
          <div className="panel-title">
            <ShieldCheck size={15} /> Git 守卫
          </div>
          <span className={`chip ${badge.tone}`}>{badge.text}</span>
        </div>
        <div className="panel-body">
          <p className="muted settings-text">Git 双钩子对所有 Agent 生效；Claude PreToolUse 只覆盖 Claude。</p>
          {git.length === 0 ? (
            <div className="muted">还没有 Git 项目。</div>
          ) : (
            <div className="guard-rows">
              {git.map((p) => {
                const look = guardLook(p);
                return (
                  <div key={p.id} className="guard-row" data-project-id={p.id}>
                    <div className="guard-main">
                      <div className="guard-name">
                        {label(p)} <span className={`chip guard-strong ${look.tone}`}>{look.chip}</span>
                      </div>
                      <div className="muted guard-line">
                        {look.line}
                        {p.remote ? ` · ${shortenPath(p.remote, 40)}` : ""}
                      </div>
                    </div>
                    <button className="btn sm" disabled={projectBusy(p.id)} onClick={() => void install(p)}>
                      安装 / 修复
                    </button>
                    <button className="btn sm ghost" disabled={projectBusy(p.id)} onClick={() => void uninstall(p)}>
                      卸载
                    </button>
                  </div>
                );
              })}
            </div>
          )}
          <div className="settings-rows">
            <div className="settings-row">
              <span className="settings-key">守卫覆盖</span>
              <span>
                {installed} / {git.length} Git 项目已安装
              </span>
            </div>
            <div className="settings-row">
              <span className="settings-key">Claude PreToolUse</span>
              <span>{claudeDetected ? "已检测到 Claude Code" : "未检测到"}</span>
            </div>
          </div>
          <p className="muted settings-text">
            pre-commit 负责 diff budget 与密钥扫描；pre-push 只允许工作台的受控推送，对 Claude、Cursor、CodeBuddy 和终端一致生效。Claude 的 PreToolUse 只作用于 Claude。
          </p>
          <div className="settings-actions">
            <button className="btn sm" disabled={!claudeDetected || claudeBusy} onClick={() => void installClaude()}>
              {claudeBusy ? "安装中…" : "安装 / 检查 Claude 守卫"}
            </button>
            <button className="btn sm primary" disabled={bulkBusy} onClick={() => void installAll()}>
              {bulkBusy ? "安装中…" : "为所有 Git 项目安装双钩子"}
            </button>
          </div>
        </div>
      </div>

      <div className="panel acl-panel">
        <div className="panel-head">
          <div className="panel-title">
            <Lock size={15} /> OS ACL（可选加固）
          </div>
          <span className={`chip ${acl?.protected ? "ok" : "muted"}`}>{acl?.protected ? "仅本用户可访问（0700）" : "默认目录权限"}</span>
        </div>
        <div className="panel-body">
          <p className="muted settings-text">
            只把数据目录改为仅本用户可访问（0700），让本机其他用户看不到账本；不加密文件，也不承诺阻止 root 或以当前用户身份运行的程序。{" "}
            <HelpTip text="底层对 ~/.ostrand 执行 chmod 0700；只改这一个目录本身的权限位，不改其中的文件，不加密。root 仍可读取，它不是安全边界。" />
          </p>
          {acl && <div className="mono acl-detail">{acl.detail}</div>}
          <div className="settings-actions">
            <button className="btn sm" disabled={aclBusy} onClick={() => void changeAcl(true)}>
              {aclBusy ? "处理中…" : "加固数据目录 ACL"}
            </button>
            <button className="btn sm ghost" disabled={aclBusy} onClick={() => void changeAcl(false)}>
              解除加固
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

export const securitySection: SettingsSection = {
  id: "security",
  title: "安全与权限",
  summary: "Git 双钩子、Claude 守卫与数据目录 ACL",
  icon: ShieldCheck,
  badge: (ctx) => securityBadge(ctx.snapshot),
  loads: [{ key: "acl", delay: 160, call: () => api.aclStatus() }],
  Body: ({ ctx }) => <SecuritySection snapshot={ctx.snapshot} acl={ctx.status.acl as AclStatus | undefined} onAcl={(s) => ctx.setStatus("acl", s)} />,
};
