import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { localStamp } from "../harness.mjs";

// A repository of its own: registering a folder installs the git guard into the
// repository that holds it, which must never be the source tree's.
function makeRepo(dir, home) {
  mkdirSync(dir, { recursive: true });
  execFileSync("git", ["-C", dir, "init", "-q", "-b", "main"], { env: { ...process.env, HOME: home } });
  writeFileSync(join(dir, "package.json"), "{}");
  return dir;
}

// A Claude Code log whose session worked in `cwd`.
function claudeSession(home, id, cwd, text, tokens) {
  const dir = join(home, ".claude", "projects", id);
  mkdirSync(dir, { recursive: true });
  const lines = [
    { type: "user", cwd, timestamp: new Date().toISOString(), message: { role: "user", content: text } },
    { type: "assistant", timestamp: new Date().toISOString(), message: { role: "assistant", content: [{ type: "text", text: "好的" }], usage: { input_tokens: tokens, output_tokens: 0 } } },
  ];
  writeFileSync(join(dir, `${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
}

function gatewayCall(dataDir, n, extra = {}) {
  const call = { schemaVersion: 1, callId: `c${n}`, timestamp: localStamp(), project: "shop", agent: "Codex", provider: "openai", model: "gpt-x", inputTokens: 1000 * n, outputTokens: 200, totalTokens: 1000 * n + 200, observed: true, status: 200, ...extra };
  appendFileSync(join(dataDir, "llm-calls.jsonl"), JSON.stringify(call) + "\n");
}

export default async function ({ check, url, home, dataDir, artifacts, addProject, bridge }) {
  await check("the usage page shows the seeded gateway calls in its chart, grid, ranking and call list", async (context, errors) => {
    const shop = makeRepo(join(home, "work", "shop"), home);
    await addProject(shop);
    gatewayCall(dataDir, 1);
    gatewayCall(dataDir, 2, { model: "unknown", observed: false, status: 502 });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('用量与耗时')");
    await page.waitForSelector(".usage-ranking .rank-row:has-text('shop')", { timeout: 10000 });
    await page.waitForSelector(".usage-calls .usage-head:has-text('最近 2 次请求')");
    await page.waitForSelector(".usage-activity .activity-cell.level-5");
    await page.waitForSelector(".usage-daily .recharts-bar-rectangle", { state: "attached" });
    await page.waitForSelector(".usage-card[data-project='shop'] .chip:has-text('3.4k tok')");
    await page.click(".usage-calls button:has-text('展开明细')");
    const rows = await page.$$eval(".call-row", (r) => r.map((x) => x.textContent));
    if (rows.length !== 2) throw new Error(`call rows: ${JSON.stringify(rows)}`);
    if (!rows.some((r) => r.includes("openai") && r.includes("未计量") && r.includes("502"))) throw new Error(`the failed call: ${JSON.stringify(rows)}`);
    // The range tabs ask the report again; "全部" sends 0 days and keeps the figures.
    await page.click(".usage-filters button:has-text('全部')");
    await page.waitForSelector(".usage-ranking .rank-row:has-text('shop')");
    await page.selectOption(".usage-filters select[aria-label='Provider']", "openai");
    await page.waitForSelector(".usage-ranking .rank-row:has-text('3.4k')");
    await page.screenshot({ path: join(artifacts, "usage.png"), fullPage: true });
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the global search finds an entry and a session and routes a hit", async (context, errors) => {
    const api = makeRepo(join(home, "work", "api"), home);
    await addProject(api);
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify({ id: "e-needle", kind: "agent_record", timestamp: localStamp(), project: "api", agent: "codex", summary: "needle 修复完成" }) + "\n");
    claudeSession(home, "s-needle", api, "please find the needle here", 12);
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[aria-label='全局搜索']");
    await page.waitForSelector(".global-search input:focus");
    await page.keyboard.type("n");
    await page.waitForSelector(".global-search-hint");
    await page.keyboard.type("eedle");
    await page.waitForSelector(".global-search-group h4:text-is('账本')", { timeout: 10000 });
    await page.waitForSelector(".global-search-group h4:text-is('Agent 对话')");
    const titles = await page.$$eval(".hit-title", (t) => t.map((x) => x.textContent));
    if (!titles.some((t) => t.includes("please find the needle"))) throw new Error(`hits: ${JSON.stringify(titles)}`);
    await page.click(".global-search-hit.hit-entry");
    await page.waitForSelector(".global-search", { state: "detached" });
    await page.waitForSelector(":text('账本详情')");
    await page.keyboard.press("Escape");

    // A session hit opens the workspace drawer on that session.
    await page.click("button[aria-label='全局搜索']");
    await page.keyboard.type("needle");
    await page.click(".global-search-hit.hit-session", { timeout: 10000 });
    await page.waitForSelector(".global-search", { state: "detached" });
    await page.waitForSelector(".workspace-entry.active:has-text('please find the needle')", { timeout: 10000 });
    await page.click(".workspace-drawer button:has-text('关闭工作台')");
    await page.waitForSelector(".workspace-drawer", { state: "detached" });

    await page.click("button[aria-label='全局搜索']");
    await page.keyboard.type("zzqq");
    await page.waitForSelector(".global-search-empty:has-text('没有找到「zzqq」相关内容。')", { timeout: 10000 });
    await page.click(".global-search-scrim", { position: { x: 5, y: 5 } });
    await page.waitForSelector(".global-search", { state: "detached" });
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("discover lists the agents' working folders and registers the chosen ones", async (context, errors) => {
    // In the home folder, which discovery takes as the user's wherever the temp folder is.
    const root = mkdtempSync(join(home, "discover-"));
    try {
      const alpha = makeRepo(join(root, "alpha"), home);
      const beta = makeRepo(join(root, "beta"), home);
      claudeSession(home, "s-alpha", alpha, "work on alpha", 5);
      claudeSession(home, "s-beta", beta, "work on beta", 5);
      await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('项目')");
      await page.click("button:has-text('自动发现项目')");
      await page.waitForSelector(".discover-row:has-text('alpha')", { timeout: 10000 });
      const rows = await page.$$eval(".discover-row b", (b) => b.map((x) => x.textContent));
      if (!rows.includes("alpha") || !rows.includes("beta")) throw new Error(`rows: ${JSON.stringify(rows)}`);
      await page.fill(".discover-tools input.input", "alph");
      await page.click(".discover-row:has-text('alpha')");
      await page.fill(".discover-tools input.input", "");
      await page.waitForSelector(".modal-foot:has-text('选中 1 个')");
      await page.screenshot({ path: join(artifacts, "discover.png") });
      await page.click("button:has-text('登记选中 1 个')");
      await page.waitForSelector(".toast:has-text('已登记 1 个项目')", { timeout: 10000 });
      await page.waitForSelector(".discover-dialog", { state: "detached" });
      const projects = JSON.parse((await bridge("/__bridge/invoke/get_snapshot", {})).ok ? JSON.stringify((await bridge("/__bridge/invoke/get_snapshot", {})).ok.projects) : "[]");
      if (!projects.some((p) => p.path === alpha)) throw new Error(`registered: ${JSON.stringify(projects.map((p) => p.path))}`);
      if (errors.length) throw new Error(errors.join("; "));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}
