// Screenshots of the widget view at the native window's two sizes: the 200 × 10 strip
// and the 340 × 360 panel, dark and light, plus an opened note.
// Usage: node scripts/screenshot-widget.mjs <url without hash> <out-dir>
import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";

const [url, out = "/tmp/shots"] = process.argv.slice(2);
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: root ? ["--no-sandbox"] : [] });
const page = await browser.newPage({ viewport: { width: 200, height: 10 } });
const errors = [];
page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
page.on("pageerror", (e) => errors.push(String(e)));
mkdirSync(out, { recursive: true });
const target = url.includes("#") ? url : `${url}#widget`;
for (const mode of ["dark", "light"]) {
  await page.setViewportSize({ width: 200, height: 10 });
  await page.goto(target);
  await page.evaluate((m) => localStorage.setItem("palimar.appearance.v2", JSON.stringify({ color: "midnight", custom: "#3b82f6", mode: m, font: "theme" })), mode);
  await page.reload();
  await page.waitForSelector(".island-strip.has-notes");
  await page.screenshot({ path: `${out}/widget-strip-${mode}.png`, omitBackground: true });
  // The native side resizes the window when the page asks to unfold.
  await page.click(".island-strip");
  await page.setViewportSize({ width: 340, height: 360 });
  await page.waitForSelector(".island-panel");
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${out}/widget-panel-${mode}.png`, omitBackground: true });
  await page.click(".island-note-body >> nth=0");
  await page.waitForSelector(".modal");
  await page.waitForTimeout(250);
  await page.screenshot({ path: `${out}/widget-detail-${mode}.png`, omitBackground: true });
}
console.log(errors.length ? "console errors:\n" + errors.join("\n") : "no console errors");
await browser.close();
