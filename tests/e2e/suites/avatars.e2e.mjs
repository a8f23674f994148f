import { join } from "node:path";
import { setMode } from "../harness.mjs";

// Which agents draw the same figure: one maker's agents share one; every other agent of
// the table has a figure of its own. Agents outside the table get their monogram. (The
// table's tuanjie row is not in the catalogue, so the rail never shows it.)
const families = [
  ["gemini-cli", "antigravity"],
  ["trae", "trae-cn"],
  ["tongyi-lingma", "qoder", "qoder-cn", "iflow"],
  ["marscode", "doubao"],
  ["workbuddy", "workbuddy-ai"],
  ["claude-code"], ["cursor"], ["windsurf"], ["cline"], ["copilot-cli"], ["opencode"], ["amp"], ["junie"], ["warp"], ["zed"],
  ["qwen-code"], ["comate"], ["codebuddy"], ["kimi-cli"], ["minimax-code"], ["mimo-code"], ["deepseek-cli"], ["deveco-code"],
  ["mistral-vibe"], ["codex"], ["zcode"],
];
const monograms = { aider: "AI", "roo-code": "RC", goose: "GO" };

export default async function ({ check, url, artifacts }) {
  await check("each agent family draws its own figure; agents outside the table their monogram", async (context, errors) => {
    const page = await context.newPage();
    const openRail = async () => {
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('检测')");
      await page.click("button:has-text('显示未检测到的 Agent')");
      await page.waitForSelector(".agent-rail-item[data-agent-id='codex']");
    };
    await openRail();

    // Each figure as the page draws it, rasterised: an unreadable drawing has no pixels,
    // and two families must not come out the same.
    const drawn = await page.evaluate(async () => {
      const out = {};
      for (const item of document.querySelectorAll(".agent-rail-item[data-agent-id]")) {
        const badge = item.querySelector(".agent-avatar");
        const img = badge?.querySelector("img");
        const entry = { mark: badge?.dataset.mark ?? null, text: img ? null : badge?.textContent, pixels: null };
        if (img) {
          await img.decode().catch(() => {});
          const c = document.createElement("canvas");
          c.width = c.height = 32;
          const g = c.getContext("2d");
          if (img.naturalWidth > 0) g.drawImage(img, 0, 0, 32, 32);
          const data = g.getImageData(0, 0, 32, 32).data;
          let bits = "";
          for (let i = 3; i < data.length; i += 4) bits += data[i] > 96 ? "1" : "0";
          entry.pixels = bits.includes("1") ? bits : null;
        }
        out[item.dataset.agentId] = entry;
      }
      return out;
    });

    const byFamily = new Map();
    for (const members of families) {
      const first = drawn[members[0]];
      if (!first) throw new Error(`${members[0]} is not on the rail`);
      for (const id of members) {
        const d = drawn[id];
        if (!d?.pixels) throw new Error(`${id} draws no figure: ${JSON.stringify(d)}`);
        if (d.mark !== first.mark || d.pixels !== first.pixels) throw new Error(`${id} does not draw what ${members[0]} draws`);
      }
      const twin = [...byFamily.entries()].find(([, p]) => p === first.pixels);
      if (twin) throw new Error(`${members[0]} draws the same figure as ${twin[0]}`);
      byFamily.set(members[0], first.pixels);
    }
    for (const [id, text] of Object.entries(monograms)) {
      if (drawn[id]?.text !== text) throw new Error(`${id}: ${JSON.stringify(drawn[id])}, not the monogram ${text}`);
    }
    // A light figure is darkened on the light theme, where it would vanish.
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await openRail();
      const filter = await page.locator(".agent-rail-item[data-agent-id='codex'] .agent-avatar").evaluate((e) => getComputedStyle(e).filter);
      if ((mode === "light") !== filter.includes("brightness")) throw new Error(`codex's badge on the ${mode} theme: filter ${filter}`);
      await page.locator(".agent-rail").screenshot({ path: join(artifacts, `avatars-${mode}.png`) });
    }
    if (errors.length) throw new Error(errors.join("; "));
  });
}
