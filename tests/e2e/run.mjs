// Browser tests of the page against the test host.
//   node run.mjs <palimar-uihost> <artifact-dir>
// Exit 0 when all pass, 1 on a failure, 77 when the host serves no page (skipped).
import { spawn } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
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
// The sandbox stays on, except as root where chromium refuses to start with it;
// Playwright then adds --no-sandbox itself.
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", chromiumSandbox: !asRoot });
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

// A call on the bridge from outside the page, as the test (not the user) makes it.
async function bridge(path, body) {
  const res = await fetch(`${host.base}${path.replace(/^\//, "")}`, {
    method: "POST",
    headers: { "X-Palimar-Token": host.token, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${path}: HTTP ${res.status} ${text}`);
  return JSON.parse(text);
}
const queueDialogAnswer = (answer) => bridge("/__bridge/dialog", answer);
async function addProject(dir) {
  const reply = await bridge(`/__bridge/invoke/add_project`, { path: dir });
  if (!("ok" in reply)) throw new Error(`add_project: ${reply.err}`);
  return reply.ok;
}

const dataDir = join(home, ".ostrand");
const readProjects = () => {
  const file = join(dataDir, "projects.json");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
async function until(what, test, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (test()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The local time with its offset, the way agents stamp ledger lines.
function localStamp(date = new Date()) {
  const off = -date.getTimezoneOffset();
  const shifted = new Date(date.getTime() + off * 60000).toISOString().replace(/Z$/, "");
  const sign = off >= 0 ? "+" : "-";
  const hh = String(Math.floor(Math.abs(off) / 60)).padStart(2, "0");
  const mm = String(Math.abs(off) % 60).padStart(2, "0");
  return `${shifted}${sign}${hh}:${mm}`;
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

await check("registering a project from the projects page writes projects.json", async (context, errors) => {
  const dir = join(home, "work", "注册 demo");
  mkdirSync(dir, { recursive: true });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector(".app-shell", { timeout: 10000 });
  await page.click(".nav-item:has-text('项目')");
  await page.waitForSelector(".projects-page");
  const addButton = ".projects-toolbar button:has-text('添加项目目录')";
  const registered = () => {
    try {
      const stored = JSON.parse(readProjects());
      const list = Array.isArray(stored) ? stored : stored.projects ?? [];
      return list.some((p) => p.path === dir && p.name === "注册 demo");
    } catch {
      return false;
    }
  };

  // Nothing queued: the dialog answers as if cancelled and nothing is registered.
  await page.click(addButton);
  await page.waitForTimeout(300);
  if (registered()) throw new Error("a cancelled dialog registered a project");

  await queueDialogAnswer(dir);
  await page.click(addButton);
  await page.waitForSelector(".toast:has-text('已登记项目 注册 demo')", { timeout: 5000 });
  await until("projects.json to hold the folder", registered).catch(() => {
    throw new Error(`projects.json: ${readProjects()}`);
  });
  await page.waitForSelector(".project-list :text('注册 demo')", { timeout: 5000 });
  if (errors.length) throw new Error(errors.join("; "));
});

await check("the page reaches attachment files and nothing outside their store", async (context) => {
  const store = join(dataDir, "attachments", "e2e");
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, "图 1.txt"), "附件内容");
  writeFileSync(join(home, "secret.txt"), "secret");
  symlinkSync(join(home, "secret.txt"), join(store, "link.txt"));
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector(".app-shell", { timeout: 10000 });
  const fetchLocal = (path) =>
    page.evaluate(async (p) => {
      const r = await fetch(window.__PALIMAR__.convertFileSrc(p));
      return { status: r.status, text: await r.text() };
    }, path);
  const inside = await fetchLocal(join(store, "图 1.txt"));
  if (inside.status !== 200 || inside.text !== "附件内容") throw new Error(`inside: ${JSON.stringify(inside)}`);
  for (const outside of [join(store, "link.txt"), join(store, "..", "..", "..", "secret.txt"), join(home, "secret.txt"), "/etc/passwd"]) {
    const r = await fetchLocal(outside);
    if (r.status !== 404) throw new Error(`${outside} answered ${r.status}`);
  }
});

await check("an outside append to ledger.jsonl redraws the overview within a second", async (context, errors) => {
  const dir = join(home, "work", "ledger-demo");
  mkdirSync(dir, { recursive: true });
  await addProject(dir);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector(".overview", { timeout: 10000 });
  // Let the first snapshot and the event stream settle before the write.
  await page.waitForTimeout(500);
  const summary = `外部写入 ${Date.now()}`;
  const line = { id: `e2e-${Date.now()}`, kind: "agent_record", timestamp: localStamp(), project: "ledger-demo", agent: "claude", summary };
  const started = Date.now();
  appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(line) + "\n");
  await page.waitForSelector(`.overview .tl-title:has-text('${summary}')`, { timeout: 1000 }).catch(() => {
    throw new Error(`the overview did not show the new entry within a second`);
  });
  console.log(`     redrawn after ${Date.now() - started} ms`);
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
