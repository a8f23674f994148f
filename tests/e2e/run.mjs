// Browser tests of the page against the test host.
//   node run.mjs <palimar-uihost> <artifact-dir>
// Exit 0 when all pass, 1 on a failure, 77 when the host serves no page (skipped).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [hostBinary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const home = mkdtempSync(join(tmpdir(), "palimar-e2e-"));

function startHost() {
  const child = spawn(hostBinary, [], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("host did not start")), 15000);
    lines.on("line", (line) => {
      const m = /^PALIMAR_UIHOST (\S+) (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: m[1], token: m[2] });
      }
    });
    child.on("exit", (code) => reject(new Error(`host exited with ${code}`)));
  });
}

const host = await startHost();
const stop = () => {
  host.child.stdin.end();
  rmSync(home, { recursive: true, force: true });
};
const probe = await fetch(host.base).catch(() => null);
if (!probe || probe.status === 404) {
  console.log("SKIP: the test host serves no page");
  stop();
  process.exit(77);
}

const asRoot = process.getuid?.() === 0;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: asRoot ? ["--no-sandbox"] : [] });
const url = `${host.base}?token=${host.token}`;
const failures = [];

async function check(name, body) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  context.on("page", (page) => {
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    page.on("pageerror", (e) => errors.push(String(e)));
  });
  try {
    await body(context, errors);
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e.message}`);
  } finally {
    await context.close();
  }
}

const setMode = (page, mode) =>
  page.evaluate((m) => localStorage.setItem("palimar.appearance.v2", JSON.stringify({ color: "graphite", custom: "#3b82f6", mode: m, font: "theme" })), mode);

await check("the page loads without console errors; screenshots in both modes", async (context, errors) => {
  const page = await context.newPage();
  const response = await page.goto(url);
  const csp = response.headers()["content-security-policy"] ?? "";
  if (!csp.includes("script-src 'self' 'sha256-")) throw new Error(`entry page policy: ${csp}`);
  for (const mode of ["dark", "light"]) {
    await setMode(page, mode);
    await page.reload();
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.screenshot({ path: join(artifacts, `overview-${mode}.png`) });
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".projects-page");
    await page.screenshot({ path: join(artifacts, `projects-${mode}.png`) });
    await page.click(".nav-item:has-text('设置')");
    await page.waitForSelector(".appearance-panel");
    await page.screenshot({ path: join(artifacts, `settings-${mode}.png`) });
  }
  if (errors.length) throw new Error(errors.join("; "));
});

await check("switching the theme in the main window recolours the widget view", async (context) => {
  const main = await context.newPage();
  await main.goto(url);
  await setMode(main, "dark");
  await main.reload();
  await main.waitForSelector(".app-shell", { timeout: 10000 });
  const widget = await context.newPage();
  await widget.goto(`${url}#widget`);
  await widget.waitForSelector(".island-shell");
  await main.click(".nav-item:has-text('设置')");
  await main.click(".mode-toggle:has-text('浅色')");
  await widget.waitForFunction(() => document.documentElement.dataset.theme === "light", null, { timeout: 3000 });
  if (!(await widget.evaluate(() => document.body.classList.contains("widget-body")))) throw new Error("widget body class missing");
});

await browser.close();
stop();
process.exit(failures.length ? 1 : 0);
