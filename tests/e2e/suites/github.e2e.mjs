import { execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "../harness.mjs";

// A fake `gh` first on PATH. The test host inherits PATH when it starts, which is after
// this module is loaded. It records every call and answers from files named after the
// endpoint; anything else is GitHub's not-found.
const ghDir = mkdtempSync(join(tmpdir(), "palimar-fake-gh-"));
process.on("exit", () => rmSync(ghDir, { recursive: true, force: true }));
mkdirSync(join(ghDir, "bin"));
mkdirSync(join(ghDir, "answers"));
writeFileSync(
  join(ghDir, "bin", "gh"),
  `#!/bin/sh
d="${ghDir}"
{ printf 'ARGS'; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\\n'; } >> "$d/calls"
if [ "$1" = "--version" ]; then echo "gh version 2.40.0"; exit 0; fi
if [ "$1 $2" = "api user" ]; then echo octo-user; exit 0; fi
if [ "$2" = "--method" ]; then cat > "$d/put-body"; echo '{"commit":{"html_url":"https://github.com/octo/ledger/commit/1"}}'; exit 0; fi
key=$(printf '%s' "$2" | tr '/?&=' '____')
if [ -f "$d/answers/$key" ]; then cat "$d/answers/$key"; exit 0; fi
echo "gh: Not Found (HTTP 404)" >&2; exit 1
`,
);
chmodSync(join(ghDir, "bin", "gh"), 0o755);
process.env.PATH = `${join(ghDir, "bin")}:${process.env.PATH}`;

const answer = (endpoint, value) => writeFileSync(join(ghDir, "answers", endpoint.replace(/[/?&=]/g, "_")), JSON.stringify(value));

const remoteLine = { id: "remote-1", kind: "agent_record", timestamp: "2025-01-02T03:04:05.000Z", project: "other", agent: "codex", summary: "来自另一台设备" };
answer("repos/octo/ledger", { private: true });
answer("repos/octo/ledger/contents/", [{ name: "ledger" }]);
answer("repos/octo/ledger/contents/ledger", [{ name: "laptop.jsonl", url: "https://api.github.com/repos/octo/ledger/contents/ledger/laptop.jsonl" }]);
answer("repos/octo/ledger/contents/ledger/laptop.jsonl", { content: Buffer.from(JSON.stringify(remoteLine) + "\n").toString("base64") });
answer("repos/octo/hello", { html_url: "https://github.com/octo/hello", stargazers_count: 42, open_issues_count: 1, default_branch: "trunk" });
answer("repos/octo/hello/commits?per_page=15", [{ sha: "abcdef1234567", commit: { message: "remote commit subject\nbody", author: { name: "Ann", date: "2025-01-01T00:00:00Z" } } }]);
answer("repos/octo/hello/pulls?state=all&per_page=10&sort=updated", [{ number: 9, title: "a pull request", state: "open", user: { login: "pat" }, updated_at: "2025-01-01T00:00:00Z" }]);

export default async function ({ check, url, home, dataDir, artifacts, addProject }) {
  await check("the GitHub section logs in through gh, saves the sync repository, pushes and pulls the ledger", async (context, errors) => {
    const ownLine = JSON.stringify({ id: "own-1", kind: "agent_record", timestamp: "2025-01-01T00:00:00.000Z", project: "p", agent: "claude", summary: "本机记录" }) + "\n";
    mkdirSync(dataDir, { recursive: true });
    appendFileSync(join(dataDir, "ledger.jsonl"), ownLine);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('设置')");
    await page.click(".settings-nav-item:has-text('GitHub 与同步')");
    await page.waitForSelector(".github-badge:has-text('gh 登录 @octo-user')", { timeout: 10000 });
    await page.waitForSelector(".github-section :text('当前已登录 @octo-user。')");

    await page.click("button:has-text('使用 gh 登录')");
    await page.waitForSelector(".toast:has-text('已切换到 gh 登录：@octo-user')", { timeout: 10000 });
    await page.fill(".github-repo", " octo/ledger ");
    await page.click("button:has-text('保存配置')");
    await page.waitForSelector(".toast:has-text('GitHub 配置已保存')", { timeout: 10000 });
    const saved = JSON.parse(readFileSync(join(dataDir, "github.json"), "utf8"));
    if (saved.sync_repo !== "octo/ledger" || saved.mode !== "gh" || "token" in saved) throw new Error(`github.json: ${JSON.stringify(saved)}`);

    await page.click("button:has-text('推送账本快照')");
    await page.waitForSelector(".toast:has-text('账本已同步：https://github.com/octo/ledger/commit/1')", { timeout: 10000 });
    const body = JSON.parse(readFileSync(join(ghDir, "put-body"), "utf8"));
    if (Buffer.from(body.content, "base64").toString("utf8") !== ownLine) throw new Error("the uploaded ledger is not the local one");

    await page.click("button:has-text('拉取并合并账本')");
    await page.waitForSelector(".toast:has-text('已合并 1 条远程账本记录')", { timeout: 10000 });
    const pulled = readFileSync(join(dataDir, "ledger.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
    const remote = pulled.find((e) => e.id === "remote-1");
    if (!remote || remote.source !== "remote" || remote.trusted !== false) throw new Error(`pulled: ${JSON.stringify(pulled)}`);
    await page.click("button:has-text('拉取并合并账本')");
    await page.waitForSelector(".toast:has-text('远程账本没有新记录')", { timeout: 10000 });

    if ((await page.locator(".settings-detail-head .chip").textContent()) !== "gh 登录 @octo-user") throw new Error("the section badge does not name the gh login");
    await page.screenshot({ path: join(artifacts, "settings-github.png"), fullPage: true });

    // The release check sits in the about section and asks the sync repository.
    await page.click(".settings-nav-item[data-section='about']");
    await page.click(".update-controls button:has-text('检查账本仓库版本')");
    await page.waitForSelector(".toast:has-text('仓库 octo/ledger 不存在或不可访问，无法检查更新（当前 0.13.6）。')", { timeout: 10000 });
    answer("repos/octo/ledger/releases?per_page=1", [{ tag_name: "v99.0.0", html_url: "https://github.com/octo/ledger/releases/tag/v99.0.0" }]);
    await page.click(".update-controls button:has-text('检查账本仓库版本')");
    await page.waitForSelector(".toast:has-text('发现新版本 v99.0.0（当前 0.13.6）：https://github.com/octo/ledger/releases/tag/v99.0.0')", { timeout: 10000 });
    const calls = readFileSync(join(ghDir, "calls"), "utf8");
    if (!calls.includes("ARGS [api] [--method] [PUT] [repos/octo/ledger/contents/ledger/")) throw new Error(`gh calls: ${calls}`);
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the progress page's GitHub dialog shows the remote repository", async (context, errors) => {
    const dir = join(home, "work", "hello");
    mkdirSync(dir, { recursive: true });
    execFileSync("git", ["-C", dir, "init", "-q", "-b", "main"]);
    execFileSync("git", ["-C", dir, "remote", "add", "origin", "git@github.com:octo/hello.git"]);
    await addProject(dir);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('进度')");
    await page.click(".chip-btn:has-text('hello')");
    await page.click(".github-open");
    await page.waitForSelector(".github-dialog :text('octo/hello')", { timeout: 15000 });
    await page.waitForSelector(".toast:has-text('GitHub 同步完成：octo/hello')");
    await page.waitForSelector(".github-dialog :text('trunk · 更新于')");
    await page.waitForSelector(".github-dialog :text('remote commit subject')");
    await page.waitForSelector(".github-dialog .chip:has-text('PR #9')");
    await until("the four requests in order", () => {
      const calls = readFileSync(join(ghDir, "calls"), "utf8");
      return calls.includes("[repos/octo/hello/issues?state=open&per_page=10&sort=updated]");
    });
    await page.screenshot({ path: join(artifacts, "progress-github.png") });
    if (errors.length) throw new Error(errors.join("; "));
  });
}
