import { mkdirSync } from "node:fs";
import { join } from "node:path";

const PROJECTS = 30;

export default async function ({ check, url, home, addProject }) {
  await check("a long list of projects: the first frame has the cards that fill the window, the rest follow", async (context, errors) => {
    for (let i = 0; i < PROJECTS; i++) {
      const dir = join(home, "work", `many-${String(i).padStart(2, "0")}`);
      mkdirSync(dir, { recursive: true });
      await addProject(dir);
    }
    const page = await context.newPage();
    // What the page holds in the frame that first shows the grid: its cards, and whether the
    // last of them ends below the window (so nothing the window shows is missing).
    await page.addInitScript(() => {
      const seen = () => {
        const grid = document.querySelector(".project-grid");
        if (!grid) return false;
        requestAnimationFrame(() => {
          const cards = grid.querySelectorAll("[data-project-id]");
          const last = cards[cards.length - 1]?.getBoundingClientRect();
          window.__firstFrame = { cards: cards.length, lastBottom: last?.bottom ?? 0, window: window.innerHeight };
        });
        return true;
      };
      new MutationObserver((_, o) => seen() && o.disconnect()).observe(document, { childList: true, subtree: true });
    });
    await page.goto(url);
    await page.waitForFunction(() => window.__firstFrame, null, { timeout: 10000 });
    const first = await page.evaluate(() => window.__firstFrame);
    console.log(`     first frame: ${first.cards} of ${PROJECTS} cards, the last ending at ${Math.round(first.lastBottom)} of ${first.window} px`);
    if (first.cards >= PROJECTS) throw new Error(`the first frame drew all ${first.cards} cards`);
    if (first.lastBottom < first.window) throw new Error(`the first frame's cards end at ${first.lastBottom}, inside the ${first.window} px window`);
    await page.waitForFunction((n) => document.querySelectorAll(".project-grid [data-project-id]").length === n, PROJECTS, { timeout: 2000 }).catch(() => {
      throw new Error("the other cards did not follow within 2 s");
    });
    // The heading counts every project from the start.
    const count = await page.textContent(".overview-main .section-head .count");
    if (count !== String(PROJECTS)) throw new Error(`the heading counts ${count}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}
