import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// A scripted OpenAI-compatible endpoint on 127.0.0.1 that records every request.
// `delayMs` holds each answer back; an answer of null is a gateway's 502 page.
function startModel(answers, delayMs = 0) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ url: req.url, authorization: req.headers.authorization ?? null, body });
      const content = answers.length > 1 ? answers.shift() : answers[0];
      setTimeout(() => {
        if (content === null) {
          res.writeHead(502, { "Content-Type": "text/html" });
          res.end("<html><body>502 Bad Gateway</body></html>");
          return;
        }
        const text = JSON.stringify({ choices: [{ message: { content } }] });
        res.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
        res.end(text);
      }, delayMs);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ base: `http://127.0.0.1:${server.address().port}/v1`, requests, close: () => server.close() })),
  );
}

import { eventStreamOpen } from "../harness.mjs";

export default async function ({ check, url, artifacts, bridge, addProject, home, readProjects }) {
  await check("the settings section never sends the old key to a new address", async (context, errors) => {
    const first = await startModel(["连接正常"]);
    const second = await startModel(["连接正常"]);
    try {
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('设置')");
      await page.click(".settings-nav-item:has-text('模型与 AI 助理')");
      await page.fill(".assistant-base", first.base);
      await page.fill(".assistant-model", "demo-model");
      await page.fill(".assistant-key", "sk-first-key-typed");
      await page.click("button:has-text('保存并启用')");
      // Without a keyring the failure is said, and the key still serves this run.
      await page.waitForSelector(".toast", { timeout: 5000 });
      await page.waitForSelector("button:has-text('测试连接'):not([disabled])");
      await page.click("button:has-text('测试连接')");
      await page.waitForSelector(".toast:has-text('API 连接成功：连接正常')", { timeout: 10000 });
      if (first.requests.at(-1)?.authorization !== "Bearer sk-first-key-typed") throw new Error(`first endpoint got ${first.requests.at(-1)?.authorization}`);

      // A preset switch to another address, no key typed: a warning, and no old key there.
      await page.fill(".assistant-base", second.base);
      await page.waitForSelector(".assistant-warning:has-text('旧密钥不会发往新地址')");
      await page.click("button:has-text('保存并启用')");
      // The loopback address needs no key, and the status says so once the save is done.
      await page
        .waitForSelector(".assistant-settings .panel-head .chip:has-text('本地模型端点，无需密钥')", { timeout: 5000 })
        .catch(async (e) => {
          const toasts = await page.locator(".toast").allInnerTexts();
          const chip = await page.locator(".assistant-settings .panel-head .chip").innerText();
          throw new Error(`${e.message.split("\n")[0]}; toasts: ${toasts.join(" | ")}; chip: ${chip}`);
        });
      await page.click("button:has-text('测试连接')");
      await until(() => second.requests.length > 0).catch(async (e) => {
        const toasts = await page.locator(".toast").allInnerTexts();
        throw new Error(`${e.message}; toasts: ${toasts.join(" | ")}; first: ${first.requests.length}`);
      });
      if (second.requests.some((r) => r.authorization)) throw new Error(`second endpoint got ${second.requests[0].authorization}`);
      await page.screenshot({ path: join(artifacts, "settings-assistant.png"), fullPage: true });
      const unexpected = errors.filter((e) => !e.includes("status of 4") && !e.includes("凭据"));
      if (unexpected.length) throw new Error(unexpected.join("; "));
    } finally {
      await bridge("/__bridge/invoke/assistant_set_key", { key: null }).catch(() => {});
      first.close();
      second.close();
    }
  });

  await check("the assistant page runs a read-mode round and shows the reply with its actions", async (context, errors) => {
    const model = await startModel([
      JSON.stringify({ thinking: ["先看项目"], reply: "", actions: [{ tool: "list_projects", args: {} }, { tool: "write_file", args: { path: "~/x.txt", content: "x" } }] }),
      JSON.stringify({ reply: "找到一个项目：demo。", actions: [] }),
    ]);
    try {
      mkdirSync(join(home, "demo"), { recursive: true });
      await addProject(join(home, "demo"));
      const config = (await bridge("/__bridge/invoke/get_config", {}).catch(() => null))?.ok;
      if (config) await bridge("/__bridge/invoke/update_config", { config: { ...config, assistantEnabled: true, assistantBaseUrl: model.base, assistantModel: "demo-model" } });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('AI 助手')");
      await page.click(".assistant-modes button:has-text('只读')");
      await page.waitForSelector(".assistant-bar .chip:has-text('已连接')", { timeout: 5000 });
      await page.fill(".assistant-input", "列出项目");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".assistant-msg.assistant:has-text('找到一个项目：demo。')", { timeout: 15000 });
      await page.click(".assistant-think summary");
      await page.waitForSelector(".assistant-think :text('list_projects')");
      await page.waitForSelector(".assistant-think :text('当前权限为「read」，不能执行 write_file')");
      const sent = JSON.parse(model.requests[0].body);
      if (sent.messages.at(-1).content !== "列出项目") throw new Error("the request is not last");
      // The conversation survives a reload.
      await page.reload();
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('AI 助手')");
      await page.waitForSelector(".assistant-msg.assistant:has-text('找到一个项目：demo。')", { timeout: 5000 });
      await page.screenshot({ path: join(artifacts, "assistant.png"), fullPage: true });
      if (errors.length) throw new Error(errors.join("; "));
    } finally {
      model.close();
    }
  });

  await check("a pasted file reaches the model, the toasts follow the request, and the search finds conversations", async (context, errors) => {
    const model = await startModel([JSON.stringify({ reply: "收到附件，里面写着蓝色按钮。", actions: [] }), null], 1500);
    try {
      const config = (await bridge("/__bridge/invoke/get_config", {}).catch(() => null))?.ok;
      if (config) await bridge("/__bridge/invoke/update_config", { config: { ...config, assistantEnabled: true, assistantBaseUrl: model.base, assistantModel: "demo-model" } });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('AI 助手')");
      await page.click(".assistant-modes button:has-text('只读')");
      await page.waitForSelector(".assistant-bar .chip:has-text('已连接')", { timeout: 5000 });

      // Paste a file the way the clipboard hands one over: it is imported into the store.
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(["需求：把按钮改成蓝色。\n"], "需求.md", { type: "text/markdown" }));
        document.querySelector(".assistant-input").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await page.waitForSelector(".assistant-composer .attachment-chip:has-text('需求.md')", { timeout: 5000 });
      await page.fill(".assistant-input", "请看附件");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".toast:has-text('AI 助理正在回复…')", { timeout: 5000 });
      await page.waitForSelector(".toast:has-text('AI 助理已回复')", { timeout: 15000 });
      await page.waitForSelector(".assistant-msg.assistant:has-text('收到附件，里面写着蓝色按钮。')");
      await page.waitForSelector(".assistant-msg.user .attachment-chip:has-text('需求.md')");
      if ((await page.locator(".assistant-composer .attachment-chip").count()) !== 0) throw new Error("the sent attachment is still pending");
      const last = JSON.parse(model.requests[0].body).messages.at(-1);
      const sentText = typeof last.content === "string" ? last.content : JSON.stringify(last.content);
      if (!sentText.includes("请看附件") || !sentText.includes("需求：把按钮改成蓝色。")) throw new Error(`the model got ${sentText}`);

      // A failed request in a second conversation ends with the failure toast.
      await page.click("button:has-text('新聊天')");
      await page.fill(".assistant-input", "这次会失败");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".toast:has-text('AI 助理回复失败')", { timeout: 15000 });
      await page.waitForSelector(".assistant-msg.assistant.error:has-text('请求失败：')");

      // The search matches titles and message texts, case aside.
      const titles = () => page.locator(".rail-item .rail-title").allInnerTexts();
      await page.click("[data-tip='搜索对话']");
      for (const [text, expected] of [
        ["蓝色按钮", ["请看附件"]],
        ["会失败", ["这次会失败"]],
        ["请", ["这次会失败", "请看附件"]],
      ]) {
        await page.fill(".rail-search-input", text);
        const got = await titles();
        if (JSON.stringify(got) !== JSON.stringify(expected)) throw new Error(`search ${text}: ${JSON.stringify(got)}`);
      }
      await page.fill(".rail-search-input", "没有这段话");
      await page.waitForSelector(".assistant-rail :text('没有匹配的对话。')");
      await page.click("[data-tip='清空搜索']");
      if ((await titles()).length !== 2) throw new Error("clearing the search does not show every conversation");
      await page.screenshot({ path: join(artifacts, "assistant-paste-search.png"), fullPage: true });
      const unexpected = errors.filter((e) => !e.includes("status of 5"));
      if (unexpected.length) throw new Error(unexpected.join("; "));
    } finally {
      model.close();
    }
  });

  await check("a file dropped on the window over the composer becomes a pending attachment", async (context, errors) => {
    const file = join(home, "拖入说明.md");
    writeFileSync(file, "拖进来的文件\n");
    const before = readProjects();
    const page = await context.newPage();
    const stream = eventStreamOpen(page);
    await page.goto(url);
    await stream;
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('AI 助手')");
    await page.waitForSelector(".assistant-input");
    const at = await page.evaluate(() => {
      const r = document.querySelector(".assistant-input").getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      return { x: (r.left + r.width / 2) * ratio, y: (r.top + r.height / 2) * ratio };
    });
    await bridge(`/__bridge/emit/${encodeURIComponent("palimar://drag-drop")}`, { type: "drop", paths: [file], position: at });
    await page.waitForSelector(".assistant-composer .attachment-chip:has-text('拖入说明.md')", { timeout: 5000 });
    // The composer took it: nothing went to the window's own drop handling.
    if (readProjects() !== before) throw new Error(`the drop changed the projects: ${readProjects()}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}

async function until(test, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (test()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out");
}
