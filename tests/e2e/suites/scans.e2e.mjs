import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeGitRepo } from "../harness.mjs";

// A staged change whose committed side is gone from the object store: git cannot show its
// diff, so the scan saw nothing, and neither page may call that a pass.
export default async function ({ check, url, home, addProject }) {
  await check("a scan that could not read the change is shown as unfinished with its reason", async (context, errors) => {
    const dir = join(home, "work", "unread");
    const git = makeGitRepo(home, dir);
    const blob = git("rev-parse", "HEAD:a.txt");
    rmSync(join(dir, ".git", "objects", blob.slice(0, 2), blob.slice(2)));
    writeFileSync(join(dir, "a.txt"), "two\n");
    git("add", "a.txt");
    await addProject(dir);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    const panel = page.locator(".project-panel:has-text('unread')");
    await panel.waitFor({ timeout: 10000 });
    await panel.locator(".card-action:has-text('扫描')").click();
    await page.waitForSelector(".toast:has-text('unread 扫描未能完成：git diff 失败')", { timeout: 15000 });
    await panel.locator(".pp-scan-head:has-text('安全扫描未能完成')").waitFor({ timeout: 5000 });
    await panel.locator(".pp-scan-unfinished:has-text('git diff 失败')").waitFor({ timeout: 5000 });
    if (await page.locator(".toast:has-text('扫描通过')").count()) throw new Error("the projects page called it a pass");

    await page.click(".nav-item:has-text('审批')");
    await page.waitForSelector(".scan-panel", { timeout: 10000 });
    // The only Git project is the one chosen.
    await page.click(".scan-run");
    await page.waitForSelector(".toast:has-text('扫描未能完成：git diff 失败')", { timeout: 15000 });
    await page.waitForSelector(".scan-report strong:has-text('扫描未能完成')", { timeout: 5000 });
    await page.waitForSelector(".scan-unfinished:has-text('git diff 失败')", { timeout: 5000 });
    if (await page.locator(".scan-report strong:has-text('扫描通过')").count()) throw new Error("the approvals page called it a pass");
    if (errors.length) throw new Error(errors.join("; "));
  });
}
