import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setMode } from "../harness.mjs";

// Codex sessions as the Codex CLI leaves them: rollouts with their working folder, and
// the index with the titles. One title carries markup that must stay text.
function seedCodex(home, sessions) {
  const codex = join(home, ".codex");
  mkdirSync(join(codex, "sessions", "2026"), { recursive: true });
  const index = [];
  for (const s of sessions) {
    writeFileSync(join(codex, "sessions", "2026", `${s.id}.jsonl`), JSON.stringify({ type: "session_meta", payload: { session_id: s.id, cwd: s.cwd } }) + "\n");
    index.push(JSON.stringify({ id: s.id, thread_name: s.title, updated_at: s.at }));
  }
  writeFileSync(join(codex, "session_index.jsonl"), index.join("\n") + "\n");
}

export default async function ({ check, url, home, artifacts, addProject }) {
  const app = join(home, "work", "app");
  const old = join(home, "work", "app-old");
  mkdirSync(join(app, "src"), { recursive: true });
  mkdirSync(old, { recursive: true });
  const hostile = `<img src=x onerror="window.__pwned=1"><b>粗体</b>`;
  seedCodex(home, [
    { id: "s-inside", cwd: join(app, "src"), title: hostile, at: "2026-12-20T10:00:00+08:00" },
    { id: "s-sibling", cwd: old, title: "旧目录里的会话", at: "2026-12-19T10:00:00+08:00" },
  ]);
  await addProject(app);

  await check("sessions join their project by whole path components; outside titles stay text", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('检测')");
    // The sessions were written after the host started: the rescan reads them afresh.
    await page.click("button:has-text('重新扫描')");
    await page.waitForSelector(".toast:has-text('已重新扫描本机 Agent 与会话')", { timeout: 15000 });
    const inside = page.locator(".session-row[data-session-id='s-inside']");
    await inside.waitFor({ timeout: 10000 });
    // The title is shown as written, and nothing in it ran or became an element.
    if ((await inside.locator(".session-title").textContent()) !== hostile) throw new Error("the title is not shown literally");
    if ((await inside.locator(".session-title img, .session-title b").count()) !== 0) throw new Error("the title became markup");
    if (await page.evaluate(() => window.__pwned)) throw new Error("the title ran a script");
    // Below the registered folder: a todo; the sibling that only shares a prefix: register.
    await inside.locator("button:has-text('待办')").waitFor();
    const sibling = page.locator(".session-row[data-session-id='s-sibling']");
    if ((await sibling.locator("button:has-text('登记')").count()) !== 1) throw new Error("app-old was taken for app");

    await sibling.locator("button:has-text('登记')").click();
    await page.waitForSelector(".toast:has-text('已登记项目「app-old」')");
    await sibling.locator("button:has-text('待办')").waitFor({ timeout: 5000 });
    // The chat entry opens the session's chat panel, which closes again.
    await inside.locator("button:has-text('对话')").click();
    await page.waitForSelector(".chat-head .chat-title", { timeout: 10000 });
    await page.click(".chat-close");
    await page.waitForSelector(".chat-head", { state: "detached", timeout: 5000 });

    await page.click(".agent-rail-item[data-agent-id='codex']");
    await page.waitForSelector(".agent-detail:has-text('Codex')");
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.reload();
      await page.click(".nav-item:has-text('检测')");
      await page.click("button:has-text('重新扫描')");
      await inside.waitFor({ timeout: 10000 });
      await page.screenshot({ path: join(artifacts, `agents-${mode}.png`) });
    }
    if (errors.length) throw new Error(errors.join("; "));
  });
}
