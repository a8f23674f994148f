import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setMode, until } from "../harness.mjs";

function walk(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

// A pointer drag from the middle of one element to the middle of another, in steps. The
// unassigned agents drift, placed by their zone's first animation frame: the press waits
// for that frame (on a busy machine it can come after the icon is in the document) and
// goes where the icon is then. An icon still drifts between that measure and the press;
// a press that missed it starts no drag (no ghost follows the pointer), and is made again.
async function drag(page, from, to) {
  for (let attempt = 1; ; attempt++) {
    await page.waitForFunction((el) => !el.classList.contains("agent-float") || el.style.transform !== "", await from.elementHandle());
    const a = await from.boundingBox();
    const b = await to.boundingBox();
    const x = a.x + a.width / 2;
    const y = a.y + 20;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + (b.x + b.width / 2 - x) / 8, y + (b.y + b.height / 2 - y) / 8);
    const held = await page.locator(".agent-drag-ghost").waitFor({ timeout: 1500 }).then(() => true, () => false);
    if (held) {
      for (let i = 2; i <= 8; i++) await page.mouse.move(x + ((b.x + b.width / 2 - x) * i) / 8, y + ((b.y + b.height / 2 - y) * i) / 8);
      await page.mouse.up();
      return;
    }
    await page.mouse.up();
    if (attempt === 5) throw new Error("five presses missed the element to drag");
  }
}

export default async function ({ check, url, home, dataDir, artifacts, bridge }) {
  mkdirSync(join(home, ".codex"), { recursive: true });
  await bridge("/__bridge/invoke/rescan_agents", {});

  await check("dragging an agent into a pool writes pools.json and its memory file; back out removes it", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-sub-item:has-text('人设池')");
    await page.waitForSelector(".personas-page");
    await page.click(".pool-card.new-pool");
    await page.fill(".dialog-modal input", "前端 Agent");
    await page.click(".dialog-modal button:has-text('确定')");
    await page.waitForSelector(".toast:has-text('已创建人设池「前端 Agent」')");
    const card = page.locator(".pool-card:has-text('前端 Agent')");
    await card.waitFor();

    const icon = page.locator(".agent-float[data-agent-id='codex']");
    await icon.waitFor();
    await drag(page, icon, card);
    await page.waitForSelector(".toast:has-text('已分配')");
    await card.locator(".pool-agent[data-agent-id='codex']").waitFor();
    const pools = JSON.parse(readFileSync(join(dataDir, "personas", "pools.json"), "utf8"));
    if (!JSON.stringify(pools).includes("codex")) throw new Error(`pools.json lacks the agent: ${JSON.stringify(pools)}`);
    await until("the agent's memory file", () => walk(join(dataDir, "personas")).some((f) => f.endsWith("agent-codex.md")));
    await page.waitForSelector(".persona-file.active:has-text('agent-codex.md')");

    await page.fill("textarea[name=personaContent]", "# 记忆\n- 不要动 CI 配置\n");
    await page.waitForSelector(".persona-editor .chip:has-text('未保存')");
    await page.click(".persona-editor button:has-text('保存')");
    await page.waitForSelector(".toast:has-text('已保存 agent-codex.md')");
    const memory = walk(join(dataDir, "personas")).find((f) => f.endsWith("agent-codex.md"));
    if (!readFileSync(memory, "utf8").includes("不要动 CI 配置")) throw new Error("the memory file was not saved");

    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.reload();
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-sub-item:has-text('人设池')");
      await card.locator(".pool-agent[data-agent-id='codex']").waitFor();
      await page.screenshot({ path: join(artifacts, `personas-${mode}.png`) });
    }

    await drag(page, card.locator(".pool-agent[data-agent-id='codex']"), page.locator(".persona-float-zone"));
    await page.waitForSelector(".toast:has-text('已移出人设池')");
    await page.locator(".agent-float[data-agent-id='codex']").waitFor();
    const after = JSON.parse(readFileSync(join(dataDir, "personas", "pools.json"), "utf8"));
    if (JSON.stringify(after).includes("codex")) throw new Error("the agent is still in pools.json");
    if (errors.length) throw new Error(errors.join("; "));
  });
}
