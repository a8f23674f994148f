// The session chat with a 2,000-message history, traced in headless Chromium against the
// test host: the main thread's longest task, and how many tasks took over 16 ms (one
// frame), while the history opens, while it is wheeled through, and while it is dragged
// to its oldest message and jumped back to the newest. Each figure is given twice: as
// the clock saw it, and as the time the main thread spent on the CPU, which a busy
// machine stretches far less.
//   node bench/chat_history_trace.mjs build/palimar-uihost [runs]
// The history mixes short questions, lists, code blocks, long paragraphs and file paths,
// so the replies differ in height the way real ones do.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { withSession } from "../tests/e2e/harness.mjs";

const [hostArg, runsArg] = process.argv.slice(2);
if (!hostArg) {
  console.error("usage: node bench/chat_history_trace.mjs <palimar-uihost> [runs]");
  process.exit(2);
}
const host = resolve(hostArg);
const runs = Number(runsArg ?? 3);

function history(cwd) {
  const user = (content) => JSON.stringify({ type: "user", cwd, message: { role: "user", content } });
  const assistant = (text) => JSON.stringify({ type: "assistant", message: { role: "assistant", content: [{ type: "text", text }] } });
  const rows = [];
  for (let i = 1; i <= 1000; i++) {
    rows.push(user(i === 1 ? "Huge history" : `question ${i} with \`code\` and **bold**`));
    const extra = [
      "",
      `\n\n\`\`\`ts\n${Array.from({ length: 12 }, (_, k) => `const v${k} = compute(${k}, "${i}");`).join("\n")}\n\`\`\``,
      `\n\nChanged ${cwd}/src/module${i}.ts and ${cwd}/docs/notes-${i}.md.`,
      `\n\n${"A much longer paragraph that wraps over several lines of the panel. ".repeat(14)}`,
    ][i % 4];
    rows.push(assistant(`answer ${i}\n\n- point one\n- point two\n\n${"A longer paragraph of words. ".repeat(6)}${extra}`));
  }
  return rows.join("\n") + "\n";
}

async function trace(browser, page, work) {
  await browser.startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
  await work();
  const data = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const events = data.traceEvents ?? data;
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === "X" && /RunTask$/.test(e.name) && main.has(`${e.pid}:${e.tid}`));
  const figures = (field) => {
    const ms = tasks.map((e) => (e[field] ?? 0) / 1000).sort((a, b) => b - a);
    return { max: ms[0] ?? 0, over16: ms.filter((d) => d > 16).length };
  };
  return { wall: figures("dur"), cpu: figures("tdur") };
}

async function once() {
  const artifacts = mkdtempSync(join(tmpdir(), "palimar-chat-trace-"));
  try {
    return await traced(artifacts);
  } finally {
    rmSync(artifacts, { recursive: true, force: true });
  }
}

async function traced(artifacts) {
  return withSession(host, artifacts, async ({ home, url, bridge, check }) => {
    const cwd = join(home, "work", "shop");
    mkdirSync(cwd, { recursive: true });
    const logDir = join(home, ".claude", "projects", "-work-shop");
    mkdirSync(logDir, { recursive: true });
    writeFileSync(join(logDir, "huge.jsonl"), history(cwd));
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    let figures = null;
    await check("trace", async (context) => {
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click("button[aria-label^='Agent 工作台']");
      await page.waitForSelector(".workspace-item:has-text('Huge history')", { timeout: 10000 });
      const browser = context.browser();
      const opening = await trace(browser, page, async () => {
        // Clicked and awaited from inside the page: the test driver's own element queries
        // would run on the page's main thread and land in the figures.
        await page.evaluate(() => [...document.querySelectorAll(".workspace-item")].find((e) => e.textContent.includes("Huge history")).click());
        await page.waitForFunction(() => [...document.querySelectorAll(".chat-msg-assistant")].pop()?.textContent.includes("answer 1000"), null, { timeout: 15000, polling: 100 });
        await page.waitForTimeout(800);
      });
      const drawn = await page.locator(".chat-msg").count();
      const body = page.locator(".chat-body");
      await body.hover();
      const wheel = await trace(browser, page, async () => {
        for (const step of [-400, 400]) {
          for (let i = 0; i < 30; i++) {
            await page.mouse.wheel(0, step);
            await page.waitForTimeout(30);
          }
        }
      });
      const far = await trace(browser, page, async () => {
        await page.evaluate(() => (document.querySelector(".chat-body").scrollTop = 0));
        await page.waitForTimeout(400);
        await page.evaluate(() => document.querySelector(".chat-jump").click());
        await page.waitForTimeout(400);
      });
      figures = { drawn, opening, wheel, far };
    });
    if (!figures) throw new Error("the trace run failed");
    return figures;
  });
}

const fmt = ({ wall, cpu }) => `${wall.max.toFixed(1)} ms (${wall.over16} over 16 ms; on the CPU ${cpu.max.toFixed(1)} ms, ${cpu.over16} over 16 ms)`;
for (let r = 1; r <= runs; r++) {
  const f = await once();
  console.log(`run ${r}: ${f.drawn} bubbles in the page; longest task opening ${fmt(f.opening)}, wheeling ${fmt(f.wheel)}, to the oldest and back ${fmt(f.far)}`);
}
