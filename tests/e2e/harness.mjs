// What every browser test file runs on: its own HOME, its own palimar-uihost on that
// HOME, its own chromium, and the calls a test makes on the bridge from outside the
// page. `withSession` tears all of it down in `finally`, whatever the file did.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

/** Thrown when the host serves no page (a build without the embedded page). */
export class NoPage extends Error {}

function startHost(hostBinary, home, hostArgs = []) {
  const child = spawn(hostBinary, hostArgs, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const ready = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("host did not start")), 15000);
    lines.on("line", (line) => {
      const m = /^PALIMAR_UIHOST (\S+) (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ base: m[1], token: m[2] });
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`host exited with ${code}`));
    });
  });
  // The host ends when its standard input closes; a host that does not is killed.
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { ready, stop };
}

/** Runs `body` with a fresh session; everything it started is gone when this returns.
 * `hostArgs` are extra arguments for the host (a suite's own stand-in servers). */
export async function withSession(hostBinary, artifacts, body, hostArgs = []) {
  const home = mkdtempSync(join(tmpdir(), "palimar-e2e-"));
  let host = null;
  let browser = null;
  try {
    host = startHost(hostBinary, home, hostArgs);
    const { base, token } = await host.ready;
    const probe = await fetch(base).catch(() => null);
    if (!probe || probe.status === 404) throw new NoPage();
    const asRoot = process.getuid?.() === 0;
    // The sandbox stays on, except as root where chromium refuses to start with it;
    // Playwright then adds --no-sandbox itself.
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", chromiumSandbox: !asRoot });
    return await body(session({ home, base, token, browser, artifacts }));
  } finally {
    await browser?.close().catch(() => {});
    await host?.stop().catch(() => {});
    rmSync(home, { recursive: true, force: true });
  }
}

function session({ home, base, token, browser, artifacts }) {
  const dataDir = join(home, ".ostrand");
  const failures = [];

  // A call on the bridge from outside the page, as the test (not the user) makes it.
  async function bridge(path, body) {
    const res = await fetch(`${base}${path.replace(/^\//, "")}`, {
      method: "POST",
      headers: { "X-Palimar-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${path}: HTTP ${res.status} ${text}`);
    return JSON.parse(text);
  }

  return {
    home,
    dataDir,
    artifacts,
    url: `${base}?token=${token}`,
    failures,
    bridge,
    queueDialogAnswer: (answer) => bridge("/__bridge/dialog", answer),
    async addProject(dir) {
      const reply = await bridge(`/__bridge/invoke/add_project`, { path: dir });
      if (!("ok" in reply)) throw new Error(`add_project: ${reply.err}`);
      return reply.ok;
    },
    readProjects() {
      const file = join(dataDir, "projects.json");
      return existsSync(file) ? readFileSync(file, "utf8") : "";
    },
    /** One test in its own browser context; console errors are collected for it. */
    async check(name, body) {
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
    },
  };
}

/** Polls a condition the page cannot signal (a file another process writes). */
export async function until(what, test, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (test()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Every line of the ledger, parsed (an empty list before the file exists). */
export const ledgerLines = (dataDir) =>
  existsSync(join(dataDir, "ledger.jsonl"))
    ? readFileSync(join(dataDir, "ledger.jsonl"), "utf8")
        .split("\n")
        .filter((l) => l.trim())
        .map((l) => JSON.parse(l))
    : [];

// The local time with its offset, the way agents stamp ledger lines.
export function localStamp(date = new Date()) {
  const off = -date.getTimezoneOffset();
  const shifted = new Date(date.getTime() + off * 60000).toISOString().replace(/Z$/, "");
  const sign = off >= 0 ? "+" : "-";
  const hh = String(Math.floor(Math.abs(off) / 60)).padStart(2, "0");
  const mm = String(Math.abs(off) % 60).padStart(2, "0");
  return `${shifted}${sign}${hh}:${mm}`;
}

export const setMode = (page, mode) =>
  page.evaluate((m) => localStorage.setItem("palimar.appearance.v2", JSON.stringify({ color: "graphite", custom: "#3b82f6", mode: m, font: "theme" })), mode);

/** Resolves when the page's event stream is open on the host (the host answers its head
 * only after it has registered the stream). Start waiting before the page loads. */
export const eventStreamOpen = (page) => page.waitForResponse((r) => r.url().includes("/__bridge/events"), { timeout: 10000 });

// A repository on "main" with one committed file, and a git runner for it.
export function makeGitRepo(home, dir, file = "a.txt") {
  mkdirSync(dir, { recursive: true });
  const git = (...args) =>
    execFileSync("git", ["-C", dir, "-c", "commit.gpgsign=false", ...args], { env: { ...process.env, HOME: home }, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  git("config", "user.name", "E2E");
  git("config", "user.email", "e2e@example.invalid");
  writeFileSync(join(dir, file), "one\n");
  git("add", file);
  git("commit", "-q", "-m", "first");
  return git;
}
