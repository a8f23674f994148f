import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { localStamp, makeGitRepo } from "../harness.mjs";

export default async function ({ check, url, home, dataDir, artifacts, addProject }) {
  await check("approving a proposal commits exactly its listed file; rejecting moves one to the handled list", async (context) => {
    const dir = join(home, "work", "gate");
    const git = makeGitRepo(home, dir);
    await addProject(dir);
    writeFileSync(join(dir, "listed.txt"), "listed\n");
    writeFileSync(join(dir, "unlisted.txt"), "not mine\n");
    const entry = (id, message, files, minutes) => ({
      id,
      kind: "commit_proposal",
      timestamp: localStamp(new Date(Date.now() - minutes * 60000)),
      project: "gate",
      agent: "codex",
      summary: message,
      message,
      filesTouched: files,
      changeScale: { lines: 1, files: files.length },
    });
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(entry("p-ok", "feat: listed file", ["listed.txt"], 1)) + "\n");
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(entry("p-no", "chore: not wanted", ["unlisted.txt"], 2)) + "\n");

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('审批')");
    await page.waitForSelector(".proposal-card[data-id='prop-p-ok']", { timeout: 10000 });
    await page.waitForSelector(".threshold-card:has-text('31–150 行 或 4–10 文件')");
    await page.screenshot({ path: join(artifacts, "approvals.png"), fullPage: true });

    const card = page.locator(".proposal-card[data-id='prop-p-ok']");
    await card.locator(".proposal-message").fill("feat: edited message");
    await card.locator(".proposal-approve").click();
    await page.waitForSelector(".toast:has-text('已受控提交')", { timeout: 15000 });
    const files = git("show", "--name-only", "--format=%s", "HEAD").split("\n").filter(Boolean);
    if (JSON.stringify(files) !== JSON.stringify(["feat: edited message", "listed.txt"])) throw new Error(`HEAD: ${JSON.stringify(files)}`);
    if (!git("status", "--porcelain").includes("?? unlisted.txt")) throw new Error("the unlisted file was touched");
    await page.waitForSelector(".handled-row[data-id='prop-p-ok']", { timeout: 10000 });

    await page.locator(".proposal-card[data-id='prop-p-no'] .proposal-reject").click();
    await page.waitForSelector(".toast:has-text('已拒绝该提交建议')");
    await page.waitForSelector(".handled-row[data-id='prop-p-no']:has-text('已拒绝')", { timeout: 10000 });
    await page.waitForSelector(".empty-state:has-text('闸门清空')");
  });
}
