import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import { join } from "node:path";
import { localStamp, setMode, until } from "../harness.mjs";

const readConfig = (dataDir) => JSON.parse(readFileSync(join(dataDir, "config.json"), "utf8"));
// Written as another program would write it safely: the host never reads half a file.
const writeConfig = (dataDir, config) => {
  const temp = join(dataDir, `config.json.e2e-${process.pid}`);
  writeFileSync(temp, JSON.stringify(config, null, 2));
  renameSync(temp, join(dataDir, "config.json"));
};

// A port nothing listens on right now (the system's choice, then given back).
function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}
const listening = (port) =>
  new Promise((resolve) => {
    const c = createConnection({ host: "127.0.0.1", port });
    c.once("connect", () => {
      c.destroy();
      resolve(true);
    });
    c.once("error", () => resolve(false));
  });

function findFile(dir, name) {
  if (!existsSync(dir)) return null;
  const hit = readdirSync(dir, { withFileTypes: true, recursive: true }).find((e) => e.isFile() && e.name === name);
  return hit ? join(hit.parentPath ?? hit.path, hit.name) : null;
}

async function openSettings(page, url, section) {
  await page.goto(url);
  await page.waitForSelector(".app-shell", { timeout: 10000 });
  await page.click(".nav-item:has-text('设置')");
  await page.waitForSelector(".settings-split");
  if (section) await page.click(`.settings-nav-item:has-text('${section}')`);
}

export default async function ({ check, url, home, dataDir, artifacts }) {
  await check("thresholds: a refusal is its toast, a good save reaches config.json, a typed value survives outside writes", async (context, errors) => {
    const page = await context.newPage();
    await openSettings(page, url, "审批与自动化");
    await page.fill("input[name=splitAboveLines]", "");
    if ((await page.inputValue("input[name=splitAboveLines]")) !== "0") throw new Error("an emptied threshold is not 0");
    await page.click("button:has-text('保存参数')");
    await page.waitForSelector(".toast:has-text('阈值不合法：拆分阈值必须大于自动放行阈值，频率上限至少为 1')");
    if (readConfig(dataDir).splitAboveLines === 0) throw new Error("the refused value was stored");

    await page.fill("input[name=splitAboveLines]", "200");
    await page.click("button:has-text('保存参数')");
    await page.waitForSelector(".toast:has-text('参数已保存')");
    await until("config.json with the new threshold", () => readConfig(dataDir).splitAboveLines === 200);

    // Typing, while another program changes the settings and an agent appends to the ledger.
    await page.fill("input[name=splitAboveLines]", "333");
    const config = readConfig(dataDir);
    writeConfig(dataDir, { ...config, autoAllowMaxLines: 41 });
    const line = { id: `e2e-${Date.now()}`, kind: "agent_record", timestamp: localStamp(), project: "x", agent: "codex", summary: "outside" };
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(line) + "\n");
    await page.waitForFunction(() => document.querySelector("input[name=autoAllowMaxLines]")?.value === "41", null, { timeout: 10000 });
    if ((await page.inputValue("input[name=splitAboveLines]")) !== "333") throw new Error("the typed value vanished");
    await page.click("button:has-text('保存参数')");
    await until("the typed value saved", () => readConfig(dataDir).splitAboveLines === 333 && readConfig(dataDir).autoAllowMaxLines === 41);
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("a save sends only the keys typed: what another program wrote meanwhile stays", async (context, errors) => {
    const page = await context.newPage();
    await openSettings(page, url, "审批与自动化");
    await page.fill("input[name=splitAboveLines]", "250");
    // Written behind the page's back, with nothing that reloads its copy.
    const config = readConfig(dataDir);
    writeConfig(dataDir, { ...config, companionLan: !config.companionLan, relayHost: "other.example" });
    const sent = page.waitForRequest((r) => r.url().includes("/__bridge/invoke/update_config"));
    await page.click("button:has-text('保存参数')");
    const args = JSON.parse((await sent).postData());
    if (JSON.stringify(args.config) !== JSON.stringify({ splitAboveLines: 250 })) throw new Error(`the page sent more than the typed key: ${JSON.stringify(args)}`);
    await page.waitForSelector(".toast:has-text('参数已保存')");
    await until("the typed key saved beside the outside change", () => {
      const c = readConfig(dataDir);
      return c.splitAboveLines === 250 && c.companionLan === !config.companionLan && c.relayHost === "other.example";
    });
    // Put the LAN switch back for the checks that follow.
    writeConfig(dataDir, { ...readConfig(dataDir), companionLan: config.companionLan, relayHost: config.relayHost });
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("timed loads, section badges, and the assistant section editing the page's one draft", async (context, errors) => {
    const page = await context.newPage();
    const sent = [];
    page.on("request", (r) => {
      const m = /\/__bridge\/invoke\/([a-z_]+)/.exec(r.url());
      if (m) sent.push({ name: m[1], at: Date.now() });
    });
    const first = (name, after) => sent.find((c) => c.name === name && c.at >= after)?.at;
    const companionAnswer = page.waitForResponse((r) => r.url().includes("/__bridge/invoke/companion_status"), { timeout: 15000 });
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    const opened = Date.now();
    await page.click(".nav-item:has-text('设置')");
    await page.waitForSelector(".settings-split");
    await until("the companion bundle", () => first("official_relay_available", opened));
    // A timer never fires early: each load comes no sooner than its moment.
    for (const [name, delay] of [["github_config", 80], ["acl_status", 160], ["assistant_status", 240], ["gateway_status", 320], ["autostart_status", 400], ["companion_status", 1200], ["companion_devices", 1200], ["relay_status", 1200], ["remote_relay_status", 1200]]) {
      const at = first(name, opened);
      if (!at || at - opened < delay - 5) throw new Error(`${name} came ${at ? at - opened : "never"} ms after opening, not after ${delay}`);
    }
    if (sent.filter((c) => c.name === "companion_status" && c.at >= opened).length !== 1) throw new Error("the companion status was asked more than once");

    const badge = (section) => page.locator(`.settings-nav-item[data-section='${section}']`).click().then(() => page.locator(".settings-detail-head .chip").textContent());
    const reply = await (await companionAnswer).json();
    const companion = reply && typeof reply === "object" && "ok" in reply ? reply.ok : reply;
    const phone = await badge("companion");
    if (!/^伴侣(运行中 · :\d+|已关闭)$/.test(phone)) throw new Error(`phone badge: ${phone}`);
    if (phone !== (companion.running ? `伴侣运行中 · :${companion.port}` : "伴侣已关闭")) throw new Error(`phone badge ${phone} against ${JSON.stringify(companion)}`);
    if ((await badge("github")) !== "未登录") throw new Error("the GitHub badge of a fresh home is not 未登录");
    if ((await badge("assistant")) !== "助理未启用") throw new Error("the assistant badge of a fresh home is not 助理未启用");

    // Typed in the assistant section, saved from another: one draft for the page. A key
    // written behind the page's back meanwhile survives.
    await page.click(".assistant-presets button:has-text('Ollama')");
    await page.locator(".assistant-settings input[aria-label='启用']").check();
    const config = readConfig(dataDir);
    writeConfig(dataDir, { ...config, relayHost: "behind.example" });
    await page.click(".settings-nav-item[data-section='approval']");
    await page.click("button:has-text('保存参数')");
    await page.waitForSelector(".toast:has-text('参数已保存')");
    await until("the assistant keys saved beside the outside change", () => {
      const c = readConfig(dataDir);
      return c.assistantBaseUrl === "http://127.0.0.1:11434/v1" && c.assistantModel === "qwen2.5:7b" && c.assistantEnabled === true && c.relayHost === "behind.example";
    });
    // The save asked for the assistant's status again, so the badge follows.
    await page.click(".settings-nav-item[data-section='assistant']");
    await page.waitForSelector(".settings-detail-head .chip.ok:has-text('本地端点')", { timeout: 10000 });
    writeConfig(dataDir, { ...readConfig(dataDir), assistantEnabled: false, relayHost: config.relayHost });
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("a section opened early loads at once; a failed GitHub load is the error toast", async (context, errors) => {
    const page = await context.newPage();
    // Nothing this host does makes the GitHub configuration unreadable, so its answer is
    // replaced by a refusal on the way.
    await page.route("**/__bridge/invoke/github_config*", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: "读取 GitHub 配置失败：e2e" }) }));
    let asked = 0;
    page.on("request", (r) => r.url().includes("/__bridge/invoke/companion_status") && (asked = Date.now()));
    await openSettings(page, url);
    const clicked = Date.now();
    await page.click(".settings-nav-item[data-section='companion']");
    await until("the companion status", () => asked > 0);
    if (asked - clicked > 1000) throw new Error(`the companion status came ${asked - clicked} ms after the section opened`);
    await page.waitForSelector(".toast:has-text('读取 GitHub 配置失败：e2e')", { timeout: 10000 });
    if (errors.filter((e) => !e.includes("github_config")).length) throw new Error(errors.join("; "));
  });

  await check("a new gateway port listens after save; the takeover on and off gives the files back byte for byte", async (context, errors) => {
    const claude = join(home, ".claude", "settings.json");
    const codex = join(home, ".codex", "config.toml");
    mkdirSync(join(home, ".claude"), { recursive: true });
    mkdirSync(join(home, ".codex"), { recursive: true });
    const claudeText = '{\n  "env": {\n    "ANTHROPIC_AUTH_TOKEN": "sk-ant-secret",\n    "ANTHROPIC_BASE_URL": "https://api.anthropic.com"\n  },\n  "model": "opus"\n}\n';
    const codexText = '# Codex settings\nmodel = "gpt-5"\n\n[model_providers.proxy]\nname = "proxy"\n  base_url = "https://proxy.example/openai/v1"\n';
    writeFileSync(claude, claudeText);
    writeFileSync(codex, codexText);

    const page = await context.newPage();
    await openSettings(page, url, "用量网关");
    const port = await freePort();
    await page.fill("input[name=gatewayPort]", String(port));
    const enable = page.locator(".gateway-panel input[aria-label='本机网关']");
    if (!(await enable.isChecked())) await enable.check();
    await page.click("button:has-text('保存并重启网关')");
    await page.waitForSelector(`.toast:has-text('网关已监听 127.0.0.1:${port}')`, { timeout: 10000 });
    if (!(await listening(port))) throw new Error(`nothing listens on ${port}`);
    if (readConfig(dataDir).gatewayPort !== port) throw new Error("the port is not in config.json");

    await page.click("button:has-text('开启接管')");
    await page.click(".dialog-modal button:has-text('开启接管')");
    await page.waitForSelector(".toast:has-text('已接管')", { timeout: 10000 });
    await page.waitForSelector("button:has-text('恢复原配置')");
    if (readFileSync(claude, "utf8") === claudeText) throw new Error("the takeover changed nothing");
    if (!readFileSync(claude, "utf8").includes("sk-ant-secret")) throw new Error("the takeover lost the key");
    await page.click("button:has-text('恢复原配置')");
    await page.click(".dialog-modal button:has-text('恢复')");
    await page.waitForSelector(".toast:has-text('已恢复原始 Base URL 配置')", { timeout: 10000 });
    if (readFileSync(claude, "utf8") !== claudeText) throw new Error("settings.json is not as it was");
    if (readFileSync(codex, "utf8") !== codexText) throw new Error("config.toml is not as it was");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("autostart toggles the XDG entry at once", async (context, errors) => {
    const page = await context.newPage();
    await openSettings(page, url, "通用与外观");
    const box = page.locator("input[aria-label='开机自动启动 Palimar']");
    await page.waitForTimeout(600);
    if (await box.isChecked()) throw new Error("autostart is on in a fresh home");
    await box.click();
    await page.waitForSelector(".toast:has-text('已加入开机启动')");
    const entry = findFile(home, "palimar.desktop");
    if (!entry || !readFileSync(entry, "utf8").includes("Exec=")) throw new Error("no autostart entry");
    await box.click();
    await page.waitForSelector(".toast:has-text('已取消开机启动')");
    if (existsSync(entry)) throw new Error("the entry is still there");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the page draws its own tips: none from title, and a shown tip takes no click", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    // Every page but the usage page and the chat panel, which draw tips of their own kind.
    const pages = ["总览", "项目", "进度", "待办", "审批", "人设池", "技能库", "检测", "AI 助手", "设置"];
    const left = [];
    for (const name of pages) {
      const item = page.locator(".nav-item, .nav-sub-item", { has: page.locator(".nav-label", { hasText: new RegExp(`^${name}$`) }) }).first();
      if (!(await item.isVisible())) await page.click(".nav-parent:has-text('记忆与技能')");
      await item.click();
      await page.waitForTimeout(300);
      const titled = await page.$$eval("[title]", (els) => els.filter((e) => !(e instanceof SVGElement) && e.getAttribute("title")).map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${e.getAttribute("title")}`));
      left.push(...titled.map((t) => `${name}: ${t}`));
    }
    const ids = await page.locator(".settings-nav-item").evaluateAll((els) => els.map((e) => e.dataset.section));
    for (const id of ids) {
      await page.click(`.settings-nav-item[data-section='${id}']`);
      left.push(...(await page.$$eval("[title]", (els) => els.map((e) => `settings/${e.tagName.toLowerCase()}.${e.className}: ${e.getAttribute("title")}`))));
    }
    if (left.length) throw new Error(`native tooltips left:\n${left.join("\n")}`);

    // Resting on a section shows its summary below it, over the next section; the next
    // click still reaches that section.
    await page.hover(".settings-nav-item[data-section='approval']");
    const tip = page.locator("[role=tooltip].hover-tip");
    await tip.waitFor({ timeout: 3000 });
    if ((await tip.textContent()) !== "自动放行阈值、无人值守提交与推送拦截") throw new Error(`tip: ${await tip.textContent()}`);
    const box = await tip.boundingBox();
    const under = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest(".hover-tip") === null, [box.x + box.width / 2, box.y + box.height / 2]);
    if (!under) throw new Error("the tip takes the pointer");
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const active = await page.locator(".settings-nav-item.active").getAttribute("data-section");
    const target = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest(".settings-nav-item")?.dataset.section ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
    if (target && active !== target) throw new Error(`clicked ${target} through the tip, ${active} is active`);
    if (await tip.count()) throw new Error("the tip stayed after the press");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("screenshots of every section, dark and light", async (context, errors) => {
    const page = await context.newPage();
    for (const mode of ["dark", "light"]) {
      await page.goto(url);
      await setMode(page, mode);
      await openSettings(page, url);
      const ids = await page.locator(".settings-nav-item").evaluateAll((els) => els.map((e) => e.dataset.section));
      if (ids.length !== 10) throw new Error(`${ids.length} sections`);
      for (const id of ids) {
        await page.click(`.settings-nav-item[data-section='${id}']`);
        await page.waitForSelector(".settings-nav-item.active[data-section='" + id + "']");
        await page.screenshot({ path: join(artifacts, `settings-${id}-${mode}.png`), fullPage: true });
      }
    }
    await page.click(".settings-nav-item[data-section='about']");
    await page.waitForFunction(() => /^WebKitGTK \d+(\.\d+)*$/.test(document.querySelector(".about-runtime")?.textContent ?? ""));
    if (errors.length) throw new Error(errors.join("; "));
  });
}
