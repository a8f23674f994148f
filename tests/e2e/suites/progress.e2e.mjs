import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { localStamp } from "../harness.mjs";

// A real repository whose folder name holds a single quote, so the copied restore
// command is only right when its quoting is.
function makeRepo(home, name) {
  const dir = join(home, "work", name);
  mkdirSync(dir, { recursive: true });
  const git = (...args) =>
    execFileSync("git", ["-C", dir, "-c", "user.name=E2E", "-c", "user.email=e2e@example.invalid", "-c", "commit.gpgsign=false", ...args], {
      env: { ...process.env, HOME: home },
      encoding: "utf8",
    }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "first commit subject");
  writeFileSync(join(dir, "a.txt"), "one\ntwo\n");
  git("commit", "-q", "-am", "second commit subject");
  return { dir, git };
}

export default async function ({ check, url, home, dataDir, artifacts, addProject }) {
  await check("the progress page lists commits as version nodes with the matching ledger entry; the restore command checks out the commit", async (context, errors) => {
    const name = "it's repo";
    const { dir, git } = makeRepo(home, name);
    const first = git("rev-parse", "HEAD~1");
    const short = git("rev-parse", "--short", "HEAD~1");
    await addProject(dir);
    const summary = "账本里的第一版摘要";
    const line = { id: `e2e-${Date.now()}`, kind: "agent_record", timestamp: localStamp(), project: name, agent: "claude", summary, versionTag: short, changeScale: { lines: 2, files: 1 }, filesTouched: ["a.txt"] };
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(line) + "\n");

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('进度')");
    await page.waitForSelector(".version-node", { timeout: 10000 });
    const nodes = await page.$$eval(".version-node", (rows) => rows.map((r) => [r.getAttribute("data-hash"), r.querySelector(".progress-title")?.textContent]));
    if (nodes.length !== 2) throw new Error(`version nodes: ${JSON.stringify(nodes)}`);
    if (nodes[1][0] !== first || nodes[1][1] !== summary) throw new Error(`the first commit's node: ${JSON.stringify(nodes[1])}`);
    if (nodes[0][1] !== "second commit subject") throw new Error(`the second commit's node: ${JSON.stringify(nodes[0])}`);
    await page.waitForSelector(`.change-row :text('${summary}')`);
    // Two commits on one day: the commit rhythm with one point.
    await page.waitForSelector(".trend-card .trend-summary:text-is('2 次提交 · 峰值 2/天 · 1 天有提交')");
    await page.waitForSelector(".trend-card .recharts-area-dots circle", { state: "attached" });

    const node = page.locator(`.version-node[data-hash='${first}']`);
    await node.locator(".version-head").click();
    await node.locator(".version-details :text('涉及文件')").waitFor();
    await page.screenshot({ path: join(artifacts, "progress.png"), fullPage: true });

    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
    await node.locator("button:has-text('恢复命令')").click();
    await page.waitForSelector(".toast:has-text('恢复命令已复制到剪贴板')", { timeout: 5000 });
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const expected = `git -C '${dir.replace(/'/g, "'\\''")}' checkout ${short}`;
    if (copied !== expected) throw new Error(`copied ${copied}`);
    // What a user pasting it into a shell gets: the first commit checked out.
    execFileSync("sh", ["-c", copied], { env: { ...process.env, HOME: home }, stdio: "ignore" });
    if (git("rev-parse", "HEAD") !== first) throw new Error("the restore command did not check out the commit");
    if (errors.length) throw new Error(errors.join("; "));
  });
}
