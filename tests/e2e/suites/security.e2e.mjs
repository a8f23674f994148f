import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export default async function ({ check, url, home, dataDir, artifacts, addProject }) {
  await check("the security section installs and removes the Git guard of a real repository", async (context, errors) => {
    const dir = join(home, "work", "guarded");
    mkdirSync(dir, { recursive: true });
    execFileSync("git", ["-C", dir, "init", "-q"], { env: { ...process.env, HOME: home } });
    // A hook of the user's own, which the guard must chain and give back.
    const own = "#!/bin/sh\necho own hook\n";
    const preCommit = join(dir, ".git", "hooks", "pre-commit");
    const prePush = join(dir, ".git", "hooks", "pre-push");
    writeFileSync(preCommit, own);
    chmodSync(preCommit, 0o755);
    await addProject(dir);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('设置')");
    await page.click(".settings-nav-item:has-text('安全与权限')");
    const row = page.locator(".guard-row:has-text('guarded')");
    await row.waitFor({ timeout: 5000 });

    const guarded = () => readFileSync(preCommit, "utf8").includes("ostrand guard") && existsSync(prePush) && readFileSync(prePush, "utf8").includes("ostrand push guard");
    // Registering a Git folder already installs the guard over the user's hook.
    await row.locator(".chip:has-text('已安装')").waitFor({ timeout: 5000 });
    if (!guarded()) throw new Error("the registered repository has no guard");

    await row.locator("button:has-text('卸载')").click();
    await page.waitForSelector(".dialog-modal :text('原有 hook 会恢复。')");
    await page.click(".dialog-modal button:has-text('移除')");
    await page.waitForSelector(".toast:has-text('已移除 2 个 Palimar Git 守卫')", { timeout: 5000 });
    await row.locator(".chip:has-text('已关闭')").waitFor({ timeout: 5000 });
    await page.waitForSelector(".settings-detail-head .chip:has-text('守卫 0/1')");
    if (readFileSync(preCommit, "utf8") !== own) throw new Error("the own pre-commit was not given back");
    if (existsSync(prePush)) throw new Error("pre-push is still there");

    await row.locator("button:has-text('安装 / 修复')").click();
    await page.waitForSelector(".dialog-modal :text('安装后该仓库的 git push 只能在 Palimar 中执行。')");
    await page.click(".dialog-modal button:has-text('安装')");
    await page.waitForSelector(".toast:has-text('已安装 pre-commit + pre-push 守卫')", { timeout: 5000 });
    await row.locator(".chip:has-text('已安装')").waitFor({ timeout: 5000 });
    await page.waitForSelector(".settings-detail-head .chip:has-text('守卫 1/1')");
    if (!guarded()) throw new Error("the hooks are not the guard after installing");
    await page.screenshot({ path: join(artifacts, "security.png"), fullPage: true });

    await page.click("button:has-text('加固数据目录 ACL')");
    await page.click(".dialog-modal button:has-text('加固')");
    await page.waitForSelector(".acl-panel .chip:has-text('仅本用户可访问（0700）')", { timeout: 5000 });
    if ((statSync(dataDir).mode & 0o777) !== 0o700) throw new Error(`data folder mode ${(statSync(dataDir).mode & 0o777).toString(8)}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}
