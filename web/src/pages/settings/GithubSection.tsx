import { CircleCheck, Cloud, Lock } from "lucide-react";
import { useState } from "react";
import { api } from "../../api/native";
import type { GithubRepoCheck, GithubStatus } from "../../api/types";
import type { Tone } from "../../lib/kinds";
import { HelpTip } from "../../components/HelpTip";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";

const GITHUB_WEB = "https://github.com";
const GH_DOWNLOAD = "https://cli.github.com/";
const NEW_TOKEN = `${GITHUB_WEB}/settings/tokens/new?scopes=repo&description=Palimar`;
const NEW_PRIVATE_REPO = `${GITHUB_WEB}/new?name=palimar-ledger&visibility=private`;

/** "owner/repo": exactly one slash with text on both sides. */
export function isOwnerRepo(text: string): boolean {
  const parts = text.trim().split("/");
  return parts.length === 2 && parts[0] !== "" && parts[1] !== "";
}

/** The section's badge in the settings list head. */
export function githubBadge(status: GithubStatus | null): { text: string; tone: Tone } {
  if (!status) return { text: "读取中…", tone: "muted" };
  if (status.mode === "gh") return { text: `gh 登录${status.ghLogin ? ` @${status.ghLogin}` : ""}`, tone: "ok" };
  if (status.mode === "token") return { text: "Token 已配置", tone: "ok" };
  return { text: "未登录", tone: "muted" };
}

/** The panel's own chip, which names the stored token by its hint. */
export function githubChip(status: GithubStatus | null): { text: string; tone: Tone } {
  if (status?.mode === "gh") return { text: `gh 登录${status.ghLogin ? ` @${status.ghLogin}` : ""}`, tone: "ok" };
  if (status?.mode === "token") return { text: `Token ${status.tokenHint}`, tone: "ok" };
  return { text: "未配置", tone: "muted" };
}

/** After the configuration arrives: the sync repository's inspection, when it names one. */
export function inspectAfterConfig(value: unknown, setStatus: (key: string, value: unknown) => void) {
  const repo = (value as GithubStatus | null)?.syncRepo ?? "";
  if (!isOwnerRepo(repo)) return;
  api.githubInspectSyncRepo(repo.trim()).then(
    (r) => setStatus("githubInspection", r),
    () => setStatus("githubInspection", null),
  );
}


export function GithubSection({ ctx }: { ctx: SettingsContext }) {
  const { notify, refresh } = useShell();
  // The configuration and the inspection are the page's timed loads; the section keeps
  // them up to date after its own actions.
  const status = (ctx.status.github as GithubStatus | undefined) ?? null;
  const setStatus = (s: GithubStatus) => ctx.setStatus("github", s);
  const inspection = (ctx.status.githubInspection as GithubRepoCheck | null | undefined) ?? null;
  const [token, setToken] = useState("");
  // The typed repository; until the user types, the loaded one.
  const [typedRepo, setRepo] = useState<string | null>(null);
  const repo = typedRepo ?? status?.syncRepo ?? "";

  // A failed inspection only removes the warning.
  const inspect = (name: string) => {
    if (isOwnerRepo(name)) inspectAfterConfig({ syncRepo: name }, ctx.setStatus);
    else ctx.setStatus("githubInspection", null);
  };

  const { run: openUrl } = useAction(api.openUrl, notify);

  const { busy: saving, run: save } = useAction(async () => {
    const typed = token.trim();
    const saved = await api.githubSave(typed ? typed : undefined, repo.trim());
    setStatus(saved);
    setToken("");
    notify("ok", "GitHub 配置已保存");
    inspect(saved.syncRepo ?? "");
  }, notify);

  const { busy: testing, run: test } = useAction(async () => {
    const login = await api.githubTest();
    notify("ok", `GitHub 连接成功：@${login}`);
    setStatus(await api.githubConfig());
  }, notify);

  const { busy: switching, run: switchToGh } = useAction(async () => {
    const s = await api.githubUseGh();
    setStatus(s);
    notify("ok", `已切换到 gh 登录${s.ghLogin ? `：@${s.ghLogin}` : ""}`);
  }, notify);

  const { busy: syncing, run: sync } = useAction(async () => {
    const text = await api.githubSync();
    notify("ok", `账本已同步：${text}`);
    if (inspection?.hasCode) notify("info", "提醒：这次账本提交进了项目代码仓库，建议换一个独立的私有仓库再继续同步。");
  }, notify);

  const { busy: pulling, run: pull } = useAction(async () => {
    const n = await api.githubPull();
    notify("ok", n > 0 ? `已合并 ${n} 条远程账本记录` : "远程账本没有新记录");
    await refresh();
  }, notify);

  const badge = githubChip(status);
  const ownerRepo = isOwnerRepo(repo);
  const repoPage = `${GITHUB_WEB}/${repo.trim()}`;
  const ghState = status?.ghLogin ? ` 当前已登录 @${status.ghLogin}。` : status?.ghAvailable ? " 已安装 gh，但还没登录。" : " 当前未检测到 gh。";

  return (
    <div className="settings-stack github-section">
      <div className="panel github-panel">
        <div className="panel-head">
          <div className="panel-title">
            <Cloud size={15} /> GitHub 登录与账本同步
          </div>
          <span className={`chip github-badge ${badge.tone}`}>{badge.text}</span>
        </div>
        <div className="panel-body">
          <p className="muted settings-text">
            同步仓库只存账本数据，不是项目代码仓库。{" "}
            <HelpTip text="项目代码推送在「项目」页的受控推送里，推送到各项目自己的 remote。Token 保存在系统密钥环，github.json 只留仓库名与登录方式，不会写入项目或交给 Agent。" />
          </p>

          <div className="settings-row github-gh-row">
            <span className="settings-key">复用本机 GitHub CLI（推荐）</span>
            <span className="github-gh-text">
              Palimar 直接调用 <code>gh api</code>，不读取、不保存你的 Token——和别的 Agent 用 MCP 连 GitHub 是同一思路。没装就先安装，然后在终端执行一次{" "}
              <code>gh auth login</code>。{ghState}
            </span>
          </div>
          <p className="muted settings-text">{status?.ghAvailable ? "命令：gh auth login" : `下载：${GH_DOWNLOAD}`}</p>
          <div className="settings-actions">
            <button className="btn sm primary" disabled={switching} onClick={() => void switchToGh()}>
              <CircleCheck size={13} /> {switching ? "检测中…" : "使用 gh 登录"}
            </button>
            {!status?.ghAvailable && (
              <button className="btn sm" onClick={() => void openUrl(GH_DOWNLOAD)}>
                安装 gh
              </button>
            )}
          </div>

          <hr className="divider" />
          <p className="muted settings-text">
            没有 gh 时可手动填 Token，需要自己管理过期时间。{" "}
            <HelpTip text="点「创建 Token」，勾选 repo 权限（细粒度 Token 选 Contents 读写），生成后把 Token 粘贴到下面的输入框。" />
          </p>
          <div className="settings-actions">
            <button className="btn sm" onClick={() => void openUrl(NEW_TOKEN)}>
              创建 Token
            </button>
            <button className="btn sm" onClick={() => void openUrl(NEW_PRIVATE_REPO)}>
              创建私有同步仓库
            </button>
            <span className="muted">令牌生成后复制粘贴到下方，只保存在本机</span>
          </div>

          <label className="field">
            <span className="field-label">
              Personal Access Token {status?.login ? <span className="chip ok">已连接 @{status.login}</span> : null}
            </span>
            <input
              className="input github-token"
              type="password"
              autoComplete="off"
              value={token}
              placeholder={status?.tokenSet ? `已保存 ${status.tokenHint}，留空则不修改` : "github_pat_..."}
              onChange={(e) => setToken(e.target.value)}
            />
          </label>
          <label className="field">
            <span className="field-label">账本同步 / 检查更新仓库（owner/repo，建议私有仓库）</span>
            <input
              className="input github-repo"
              value={repo}
              placeholder="your-name/palimar-ledger"
              onChange={(e) => setRepo(e.target.value)}
            />
          </label>
          {inspection?.hasCode && (
            <p className="warn github-code-warning">
              ⚠ 这个仓库是项目代码仓库（根目录有源码）。账本会以 ledger/&lt;设备&gt;.jsonl 提交到同一分支，混进代码历史
              {inspection.private ? "" : "，而且是公开仓库，速记内容会一起公开"}
              。建议点上面的「创建私有同步仓库」，换成独立的私有仓库。
            </p>
          )}

          <details className="github-visibility">
            <summary>私人仓库 → 邀请合作者 → 成品后转公开</summary>
            <ol>
              <li>在 GitHub 创建仓库时选「Private」，先不要勾选许可证，方便之后决定。</li>
              <li>邀请合作者：仓库 Settings → Collaborators → Add people，输入对方 GitHub 用户名。</li>
              <li>成品后转公开：Settings → General → 最下方 Danger Zone → Change repository visibility → Public。</li>
              <li>
                想「开源但不许商用」要注意：MIT / Apache / GPL 都允许商用，属于 OSI 开源；禁止商用要用 PolyForm Noncommercial 1.0.0 或 CC BY-NC 4.0 这类
                source-available 许可证，并在仓库里放 LICENSE 文件。
              </li>
            </ol>
            <div className="settings-actions">
              <button className="btn sm" onClick={() => void openUrl(`${GITHUB_WEB}/new`)}>
                新建仓库
              </button>
              {ownerRepo && (
                <>
                  <button className="btn sm" onClick={() => void openUrl(`${repoPage}/settings/access`)}>
                    合作者设置
                  </button>
                  <button className="btn sm" onClick={() => void openUrl(`${repoPage}/settings`)}>
                    修改可见性
                  </button>
                </>
              )}
            </div>
          </details>

          <div className="settings-actions">
            <button className="btn sm primary" disabled={saving} onClick={() => void save()}>
              <Lock size={13} /> 保存配置
            </button>
            <button className="btn sm" disabled={testing} onClick={() => void test()}>
              {testing ? "测试中…" : "测试连接"}
            </button>
            <button className="btn sm" disabled={syncing} onClick={() => void sync()}>
              {syncing ? "同步中…" : "推送账本快照"}
            </button>
            <button className="btn sm" disabled={pulling} onClick={() => void pull()}>
              {pulling ? "拉取中…" : "拉取并合并账本"}
            </button>
          </div>
          <p className="muted settings-text">
            项目级 GitHub 数据（commits / PR / issues）在「进度折线」页按项目同步； 这里负责全局 Token 与账本跨设备同步。账本快照是整台设备共用的一份，不按项目区分；
            项目代码请在项目卡片点「推送 / GitHub 推送」，只会推到该项目自己的 remote。 GitHub 写权限不交给任何 Agent。
          </p>
        </div>
      </div>
    </div>
  );
}

export const githubSection: SettingsSection = {
  id: "github",
  title: "GitHub 与同步",
  summary: "登录方式、账本同步与跨设备拉取",
  icon: Cloud,
  badge: (ctx) => githubBadge((ctx.status.github as GithubStatus | undefined) ?? null),
  loads: [{ key: "github", delay: 80, call: () => api.githubConfig(), reportError: true, then: inspectAfterConfig }],
  Body: GithubSection,
};
