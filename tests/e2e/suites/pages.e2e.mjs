import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { setMode } from "../harness.mjs";

export default async function ({ check, url, home, artifacts, addProject }) {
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
      await page.click(".nav-item:has-text('进度')");
      await page.waitForSelector(".progress-page, .empty");
      await page.screenshot({ path: join(artifacts, `progress-${mode}.png`) });
      await page.click(".nav-item:has-text('设置')");
      await page.click(".settings-nav-item:has-text('安全与权限')");
      await page.waitForSelector(".security-section");
      await page.screenshot({ path: join(artifacts, `settings-security-${mode}.png`) });
      await page.click(".settings-nav-item:has-text('通用与外观')");
      await page.waitForSelector(".appearance-panel");
      await page.screenshot({ path: join(artifacts, `settings-${mode}.png`) });
    }
    if (errors.length) throw new Error(errors.join("; "));
  });

  // What must hold at each window width: the reference width, then each narrow threshold.
  // cols: track counts of the page grids; assistant: its column widths in px (rail, chat, context).
  const widths = [
    { width: 1400, assistant: [220, null, 264], thresholds: 4, usage: 2, skills: 2, instructionFile: true },
    { width: 1280, assistant: [190, null, 250], thresholds: 4, usage: 2, skills: 2, instructionFile: true },
    { width: 1180, assistant: [190, null, 250], thresholds: 2, usage: 1, skills: 2, instructionFile: true },
    { width: 1080, assistant: "stacked", thresholds: 2, usage: 1, skills: 1, instructionFile: false },
  ];
  // Page, the grid on it, and the key of its column count in the table above.
  const grids = [
    [".nav-item:has-text('审批')", ".threshold-cards", "thresholds"],
    [".nav-item:has-text('用量与耗时')", ".usage-grid", "usage"],
    [".nav-sub-item:has-text('技能库')", ".skills-layout", "skills"],
  ];
  const tracks = (page, selector) =>
    page.locator(selector).first().evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").map((t) => Math.round(parseFloat(t))));
  const expectCount = async (page, selector, want, what) => {
    const got = await tracks(page, selector);
    if (got.length !== want) throw new Error(`${what}: ${got.length} columns (${got.join(" ")}), want ${want}`);
  };

  await check("narrow windows: the pages give way at 1280, 1180 and 1080 px in both modes", async (context, errors) => {
    const dir = join(home, "work", "narrow");
    mkdirSync(dir, { recursive: true });
    await addProject(dir);
    const page = await context.newPage();
    await page.goto(url);
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.reload();
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      for (const w of widths) {
        const at = `${mode} ${w.width}px`;
        await page.setViewportSize({ width: w.width, height: 820 });

        await page.click(".nav-item:has-text('AI 助手')");
        await page.waitForSelector(".assistant-layout");
        const box = await page.evaluate(() => {
          const r = (s) => document.querySelector(s)?.getBoundingClientRect();
          const panel = document.querySelector(".assistant-context-panel");
          return { rail: r(".assistant-rail"), chat: r(".assistant-chat"), panelShown: !!panel && getComputedStyle(panel).display !== "none" };
        });
        if (w.assistant === "stacked") {
          if (Math.round(box.rail.height) !== 210) throw new Error(`${at}: the rail is ${box.rail.height} px high, not 210`);
          if (box.rail.bottom > box.chat.top + 0.5) throw new Error(`${at}: the rail (bottom ${box.rail.bottom}) overlaps the chat (top ${box.chat.top})`);
          if (Math.abs(box.chat.width - box.rail.width) > 1) throw new Error(`${at}: rail and chat are not one column`);
          if (box.panelShown) throw new Error(`${at}: the context panel is still shown`);
          // The stacked page still fits the window: the chat scrolls, not the page.
          await page.waitForFunction(() => {
            const c = document.querySelector(".content");
            return c.scrollHeight - c.clientHeight <= 1 && !document.querySelector(".scroll-jump");
          }, null, { timeout: 3000 });
        } else {
          const got = await tracks(page, ".assistant-layout");
          const [rail, , ctx] = w.assistant;
          if (got.length !== 3 || got[0] !== rail || got[2] !== ctx) throw new Error(`${at}: assistant columns ${got.join(" ")}, want ${rail} · rest · ${ctx}`);
          if (!box.panelShown || box.rail.right > box.chat.left) throw new Error(`${at}: rail, chat and context panel are not side by side`);
        }
        await page.screenshot({ path: join(artifacts, `narrow-${w.width}-assistant-${mode}.png`) });

        for (const [nav, grid, key] of grids) {
          await page.click(nav);
          await page.waitForSelector(grid);
          await expectCount(page, grid, w[key], `${at} ${key} grid`);
          await page.screenshot({ path: join(artifacts, `narrow-${w.width}-${key}-${mode}.png`) });
        }

        await page.click(".nav-item:has-text('项目')");
        await page.click("button[data-tip='注入记账契约']");
        const row = page.locator(".contract-inject-modal [data-agent-id='__universal__']");
        await row.waitFor();
        const fileShown = await row.locator(".inject-agent-file").isVisible();
        if (fileShown !== w.instructionFile) throw new Error(`${at}: the agent row's instruction column is ${fileShown ? "shown" : "hidden"}`);
        const rowBox = await row.boundingBox();
        const listBox = await page.locator(".contract-inject-modal .inject-list").boundingBox();
        if (rowBox.x + rowBox.width > listBox.x + listBox.width + 0.5) throw new Error(`${at}: the agent row overflows its list`);
        await page.screenshot({ path: join(artifacts, `narrow-${w.width}-inject-${mode}.png`) });
        await page.keyboard.press("Escape");
        await page.locator(".contract-inject-modal").waitFor({ state: "detached" });

        await page.click(".nav-item:has-text('总览')");
        await page.waitForSelector(".overview");
        await page.screenshot({ path: join(artifacts, `narrow-${w.width}-overview-${mode}.png`) });
      }
    }
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("overlays stack in order and the top one takes the pointer", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    // Lowest first. Each probe carries the markup its overlay has in the page (parent
    // class, inline level set by script), so the level read is the one that applies.
    const levels = [
      ["projects-toolbar", 6],
      ["panel trend-card", 6],
      ["sidebar-dock", 30],
      ["project-search-bar", 40],
      ["chat-model-pop", 40],
      ["scroll-jump", 55],
      ["modal-backdrop", 60],
      ["workspace-drawer", 60],
      ["agent-select-menu", 60],
      ["toast-stack", 80],
      ["global-search-scrim", 80],
      ["phone-popover", 80],
      ["project-sort-menu", 80],
      ["attachment-viewer", 90],
      ["project-file-hits", 90],
      ["help-tip-card tooltip-card", 200, "2000"],
      ["chat-drawer>chat-scrim", 320],
      ["chat-drawer>chat-panel", 321],
      ["delete-countdown", 400],
      ["agent-drag-ghost", 1200],
      ["project-card project-drag-ghost", 1200, "1200"],
      ["modal-backdrop dialog-backdrop", 1300],
    ];
    const got = await page.evaluate((levels) => {
      const out = [];
      for (const [path, , inline] of levels) {
        let parent = document.body;
        let el = null;
        for (const cls of path.split(">")) {
          el = document.createElement("div");
          el.className = cls;
          parent.appendChild(el);
          parent = el;
        }
        if (inline) el.style.zIndex = inline;
        out.push(getComputedStyle(el).zIndex);
        document.body.lastElementChild.remove();
      }
      return out;
    }, levels);
    const wrong = levels.map(([path, want], i) => [path, want, got[i]]).filter(([, want, g]) => g !== String(want)).map(([path, want, g]) => `${path}: ${g} (want ${want})`);
    if (wrong.length) throw new Error(`stacking levels: ${wrong.join("; ")}`);

    // Full-window layers opened together: whatever is on top must be what the pointer hits,
    // and closing it uncovers the next one down.
    const order = ["workspace-drawer", "global-search-scrim", "attachment-viewer", "chat-drawer", "modal-backdrop dialog-backdrop"];
    const hits = await page.evaluate((order) => {
      const made = order.map((cls) => {
        const el = document.createElement("div");
        el.className = cls;
        if (cls === "chat-drawer") el.innerHTML = '<div class="chat-scrim"></div><div class="chat-panel"></div>';
        return el;
      });
      // Added top first, so document order alone would put them the wrong way round.
      for (const el of [...made].reverse()) document.body.appendChild(el);
      const seen = [];
      for (let i = made.length - 1; i >= 0; i--) {
        const hit = document.elementFromPoint(innerWidth - 60, innerHeight / 2);
        seen.push(made.findIndex((el) => el === hit || el.contains(hit)));
        made[i].remove();
      }
      return seen;
    }, order);
    const want = order.map((_, i) => order.length - 1 - i);
    if (hits.join() !== want.join()) throw new Error(`top layer by pointer: ${hits.map((i) => order[i] ?? "page").join(", ")}`);
  });

  await check("every animation the sheet names has its keyframes", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    const { used, defined, probes } = await page.evaluate(() => {
      const used = new Set();
      const defined = new Set();
      const walk = (rules) => {
        for (const r of rules) {
          if (r instanceof CSSKeyframesRule) defined.add(r.name);
          else if (r.cssRules) walk(r.cssRules);
          if (r.style?.animationName) for (const n of r.style.animationName.split(",")) used.add(n.trim());
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      used.delete("none");
      const probe = (html, selector, pseudo) => {
        const host = document.createElement("div");
        host.innerHTML = html;
        document.body.appendChild(host);
        const s = getComputedStyle(host.querySelector(selector), pseudo);
        const out = `${s.animationName} ${s.animationDuration}`;
        host.remove();
        return out;
      };
      const probes = {
        scrim: probe('<div class="chat-drawer"><div class="chat-scrim"></div></div>', ".chat-scrim"),
        drawer: probe('<div class="chat-drawer"><div class="chat-panel"></div></div>', ".chat-panel"),
        typing: probe('<div class="chat-thinking"></div>', ".chat-thinking", "::before"),
        todo: probe('<span class="todo-check"><span class="dots"></span></span>', ".dots", "::after"),
        rocket: probe('<button class="btn cleanup-btn running"><svg></svg></button>', "svg"),
        bubble: probe('<span class="cleanup-bubble"></span>', ".cleanup-bubble"),
      };
      return { used: [...used], defined: [...defined], probes };
    });
    const missing = used.filter((n) => !defined.includes(n));
    if (missing.length) throw new Error(`animations without keyframes: ${missing.join(", ")}`);
    const named = [
      "fade", "pop", "slide", "chat-fade", "chat-in", "nav-line-grow", "island-unfold", "project-flash", "toast-progress",
      "spin", "typing-bounce", "chat-pulse", "todo-blink", "phone-presence-pulse", "loading-bar", "loading-sweep", "loading-glow", "loading-in",
      "cleanup-lift", "cleanup-flame", "cleanup-flame-hue", "cleanup-smoke", "cleanup-spark", "cleanup-ring", "cleanup-rocket-glow",
      "cleanup-bubble", "rocket-liftoff", "rocket-pop", "star-twinkle",
    ];
    const absent = named.filter((n) => !defined.includes(n));
    if (absent.length) throw new Error(`keyframes missing: ${absent.join(", ")}`);
    const want = {
      scrim: /^chat-fade 0\.16s$/,
      drawer: /^chat-in 0\.22s$/,
      typing: /^chat-pulse 1\.1s$/,
      todo: /^todo-blink 1\.1s$/,
      rocket: /^cleanup-lift, rocket-liftoff, cleanup-rocket-glow /,
      bubble: /^cleanup-bubble, cleanup-ring 3\.6s/,
    };
    const off = Object.entries(want).filter(([k, re]) => !re.test(probes[k])).map(([k]) => `${k}: ${probes[k]}`);
    if (off.length) throw new Error(`animations: ${off.join("; ")}`);
  });
}
