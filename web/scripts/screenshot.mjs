// Screenshots of the page served by a host (the fake host or the test host), with
// Debian's chromium. Usage: node scripts/screenshot.mjs <url> <out-dir>
import { chromium } from "playwright-core";

const [url, out = "/tmp/shots"] = process.argv.slice(2);
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: root ? ["--no-sandbox"] : [] });
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
const errors = [];
page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
page.on("pageerror", (e) => errors.push(String(e)));
const { mkdirSync } = await import("node:fs");
mkdirSync(out, { recursive: true });
for (const mode of ["dark", "light"]) {
  await page.goto(url);
  await page.evaluate((m) => localStorage.setItem("palimar.appearance.v2", JSON.stringify({ color: "midnight", custom: "#3b82f6", mode: m, font: "theme" })), mode);
  await page.reload();
  await page.waitForSelector(".app-shell");
  await page.screenshot({ path: `${out}/overview-${mode}.png` });
  await page.click(".nav-item:has-text('项目')");
  await page.waitForSelector(".projects-page");
  await page.screenshot({ path: `${out}/projects-${mode}.png` });
  await page.click(".nav-item:has-text('设置')");
  await page.waitForSelector(".appearance-panel");
  await page.screenshot({ path: `${out}/settings-${mode}.png` });
}
console.log(errors.length ? "console errors:\n" + errors.join("\n") : "no console errors");
await browser.close();
