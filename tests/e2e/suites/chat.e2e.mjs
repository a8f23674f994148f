import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

// The fake agent under the agents' names on a PATH of its own. The host inherits this
// process's environment when the session starts it, so it is set up on import.
const hostBinary = resolve(process.argv[2]);
const agentDir = mkdtempSync(join(tmpdir(), "palimar-e2e-agent-"));
for (const name of ["claude", "codex", "opencode", "copilot"]) {
  symlinkSync(join(dirname(hostBinary), "fake_agent"), join(agentDir, name));
}
const scenario = join(agentDir, "scenario.txt");
const record = join(agentDir, "record.json");
process.env.PATH = `${agentDir}:${process.env.PATH}`;
process.env.FAKE_AGENT_SCENARIO = scenario;
process.env.FAKE_AGENT_RECORD = record;

const delta = (text) => `out ${JSON.stringify({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } })}`;

export default async function ({ check, url, home, dataDir, artifacts, bridge, queueDialogAnswer }) {
  const cwd = join(home, "work", "shop");
  mkdirSync(cwd, { recursive: true });
  const logDir = join(home, ".claude", "projects", "-work-shop");
  mkdirSync(logDir, { recursive: true });
  const user = (content) => JSON.stringify({ type: "user", cwd, message: { role: "user", content } });
  const assistant = (text) => JSON.stringify({ type: "assistant", message: { role: "assistant", content: [{ type: "text", text }] } });
  writeFileSync(
    join(logDir, "c1.jsonl"),
    [
      user("Fix checkout <img src=x onerror=\"window.__hit=1\">"),
      assistant("<script>window.__hit=2</script> <svg onload=\"window.__hit=3\"></svg> [a](javascript:window.__hit=4) **done**"),
    ].join("\n") + "\n",
  );
  writeFileSync(join(logDir, "c2.jsonl"), [user("Plan the release"), assistant("Here is a plan.")].join("\n") + "\n");

  await check("the drawer counts, renames and removes sessions; attachments reach the agent", async (context, errors) => {
    // The host listed the sessions before these logs existed; the badge reads that list.
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector("button[aria-label='Agent 工作台，2 个未读会话']", { timeout: 10000 });
    await page.click("button[aria-label^='Agent 工作台']");
    const entry = (title) => page.locator(".workspace-entry", { hasText: title });
    await entry("Plan the release").waitFor({ timeout: 10000 });
    if ((await page.locator(".workspace-unread").count()) !== 2) throw new Error("both sessions should be unread");
    await entry("Plan the release").locator(".workspace-item").click();
    await page.waitForSelector(".chat-msg-assistant:has-text('Here is a plan.')", { timeout: 10000 });
    if ((await entry("Plan the release").locator(".workspace-unread").count()) !== 0) throw new Error("a selected session stays unread");

    await entry("Plan the release").locator("[aria-label='重命名']").click();
    await page.fill(".workspace-rename", "发布计划");
    await page.keyboard.press("Enter");
    await entry("发布计划").waitFor();
    await entry("Fix checkout").hover();
    await entry("Fix checkout").locator("[aria-label='从任务栏移除']").click();
    await entry("Fix checkout").waitFor({ state: "detached" });

    // One file picked in the dialog (taken where it is), one pasted (stored by the program).
    const brief = join(home, "work", "brief.txt");
    writeFileSync(brief, "brief");
    await queueDialogAnswer([brief]);
    await page.click(".chat-attach");
    await page.waitForSelector(".chat-attachment:has-text('brief.txt')");
    await page.locator(".chat-composer textarea").evaluate((el) => {
      const data = new DataTransfer();
      data.items.add(new File(["# 计划\n"], "plan.md", { type: "text/markdown" }));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector(".chat-attachment:has-text('plan.md')", { timeout: 10000 });
    writeFileSync(
      scenario,
      [
        `out ${JSON.stringify({ type: "system", subtype: "init", session_id: "c2" })}`,
        `out ${JSON.stringify({ type: "result", session_id: "c2", result: "Read both files." })}`,
      ].join("\n") + "\n",
    );
    await page.fill(".chat-composer textarea", "看看附件");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".chat-msg-user:has-text('附件：brief.txt、plan.md')", { timeout: 5000 });
    await page.waitForSelector(".chat-msg-assistant:has-text('Read both files.')", { timeout: 10000 }).catch(async (e) => {
      await page.screenshot({ path: join(artifacts, "chat-attachments-failed.png") });
      throw e;
    });
    const started = JSON.parse(readFileSync(record, "utf8"));
    const note = /^看看附件\n\n\[Palimar 附件\]\n1\. (.+)\n2\. (.+)\n请按需读取上述文件/.exec(started.stdin);
    if (!note) throw new Error(`agent got: ${started.stdin}`);
    if (note[1] !== brief) throw new Error(`picked file: ${note[1]}`);
    if (!note[2].startsWith(join(dataDir, "attachments")) || !note[2].endsWith("plan.md") || readFileSync(note[2], "utf8") !== "# 计划\n") {
      throw new Error(`pasted file: ${note[2]}`);
    }
    await page.screenshot({ path: join(artifacts, "chat-attachments.png") });

    // The names, the removal and what was seen outlive a reload.
    await page.reload();
    await page.waitForSelector("button[aria-label='Agent 工作台']", { timeout: 10000 });
    await page.click("button[aria-label='Agent 工作台']");
    await entry("发布计划").waitFor({ timeout: 10000 });
    if ((await entry("Fix checkout").count()) !== 0) throw new Error("the removed session came back");
    if (errors.length) throw new Error(errors.join("\n"));
  });

  await check("the workspace drawer continues a Claude session: hostile history stays text, the reply streams in", async (context, errors) => {
    writeFileSync(
      scenario,
      [
        `out ${JSON.stringify({ type: "system", subtype: "init", session_id: "c1" })}`,
        delta("Working on "),
        "sleep 600",
        delta("it: `<b>bold?</b>`"),
        "sleep 300",
        `out ${JSON.stringify({ type: "result", session_id: "c1", result: "Working on it: `<b>bold?</b>`\n\n- fixed", usage: { input_tokens: 10, output_tokens: 5 } })}`,
      ].join("\n") + "\n",
    );

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[aria-label^='Agent 工作台']");
    await page.click(".workspace-item:has-text('Fix checkout')", { timeout: 10000 });
    await page.waitForSelector(".chat-msg-assistant:has-text('done')", { timeout: 10000 });
    const body = page.locator(".chat-body");
    const text = await body.textContent();
    for (const literal of ['<img src=x onerror="window.__hit=1">', "<script>window.__hit=2</script>", "[a](javascript:window.__hit=4)"]) {
      if (!text.includes(literal)) throw new Error(`not shown as text: ${literal} in ${text}`);
    }
    if ((await body.locator("img, script, svg, a, iframe").count()) !== 0) throw new Error("markup from the log became elements");

    await page.fill(".chat-composer textarea", "please fix");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".chat-streaming :text('Working on')", { timeout: 10000 }).catch(async (e) => {
      await page.screenshot({ path: join(artifacts, "chat-failed.png") });
      throw e;
    });
    await page.waitForSelector(".chat-stop", { timeout: 5000 });
    await page.screenshot({ path: join(artifacts, "chat-streaming.png") });
    await page.waitForSelector(".chat-msg-assistant li:has-text('fixed')", { timeout: 10000 }).catch(async (e) => {
      await page.screenshot({ path: join(artifacts, "chat-failed.png") });
      throw e;
    });
    await page.waitForSelector(".chat-send", { timeout: 5000 });
    const code = await page.locator(".chat-msg-assistant .md-inline-code").last().textContent();
    if (code !== "<b>bold?</b>") throw new Error(`inline code: ${code}`);
    const hit = await page.evaluate(() => window.__hit);
    if (hit !== undefined) throw new Error(`script ran: ${hit}`);
    const started = JSON.parse(readFileSync(record, "utf8"));
    if (started.stdin !== "please fix" || !started.argv.includes("--resume") || started.cwd !== cwd) {
      throw new Error(`agent started as ${JSON.stringify(started.argv)} in ${started.cwd}`);
    }
    await page.screenshot({ path: join(artifacts, "chat-done.png") });
    if (errors.length) throw new Error(errors.join("\n"));
  });

  await check("a long history opens at its end, a streamed reply is followed, scrolling up keeps the place", async (context, errors) => {
    const rows = [];
    for (let i = 1; i <= 150; i++) {
      rows.push(user(i === 1 ? "Long history" : `question ${i}`));
      rows.push(assistant(`answer ${i}\n\n${"Some words to give the bubble height. ".repeat(4)}`));
    }
    writeFileSync(join(logDir, "c3.jsonl"), rows.join("\n") + "\n");
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    const lines = Array.from({ length: 24 }, (_, i) => `streamed line ${i + 1}`);
    writeFileSync(
      scenario,
      [
        `out ${JSON.stringify({ type: "system", subtype: "init", session_id: "c3" })}`,
        ...lines.flatMap((l) => [delta(`${l}\n\n`), "sleep 150"]),
        `out ${JSON.stringify({ type: "result", session_id: "c3", result: lines.join("\n\n"), usage: { input_tokens: 10, output_tokens: 240 } })}`,
      ].join("\n") + "\n",
    );

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[aria-label^='Agent 工作台']");
    await page.click(".workspace-item:has-text('Long history')", { timeout: 10000 });
    await page.waitForSelector(".chat-msg-assistant:has-text('answer 150')", { timeout: 10000 });
    const body = page.locator(".chat-body");
    const gap = () => body.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    const waitAtEnd = (what) =>
      page
        .waitForFunction(() => {
          const el = document.querySelector(".chat-body");
          return el.scrollHeight > el.clientHeight * 2 && el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
        }, null, { timeout: 3000 })
        .catch(async () => {
          await page.screenshot({ path: join(artifacts, "chat-scroll-failed.png") });
          throw new Error(`${what}: ${await gap()} px above the end`);
        });
    await waitAtEnd("the history did not open at its newest message");
    if (!(await page.locator(".chat-msg-assistant:has-text('answer 150')").isVisible())) throw new Error("the newest message is not in view");
    const focused = await page.evaluate(() => document.activeElement?.matches(".chat-composer textarea"));
    if (!focused) throw new Error("the input has no focus after opening");

    await page.fill(".chat-composer textarea", "stream a lot");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".chat-streaming :text('streamed line 6')", { timeout: 10000 });
    await waitAtEnd("the streamed reply went below the end");

    // The reader scrolls up: the text keeps arriving and the place stays.
    await body.hover();
    await page.mouse.wheel(0, -900);
    await page.waitForSelector(".chat-jump", { timeout: 3000 });
    const top = await body.evaluate((el) => el.scrollTop);
    await page.waitForSelector(".chat-streaming :text('streamed line 14')", { timeout: 10000 });
    const after = await body.evaluate((el) => el.scrollTop);
    if (Math.abs(after - top) > 1) throw new Error(`the place moved from ${top} to ${after} while text arrived`);
    if ((await gap()) < 200) throw new Error("the body followed the end after the reader scrolled up");
    await page.screenshot({ path: join(artifacts, "chat-scrolled-up.png") });

    await page.click(".chat-jump");
    await waitAtEnd("the jump button did not reach the end");
    await page.waitForSelector(".chat-msg-assistant:has-text('streamed line 24')", { timeout: 10000 });
    await page.waitForSelector(".chat-send", { timeout: 5000 });
    await waitAtEnd("the finished reply is not in view");
    if (await page.locator(".chat-jump").count()) throw new Error("the jump button stayed at the end");
    const sub = await page.locator(".chat-sub").textContent();
    if (!/ · \d+ tok\/s$/.test(sub)) throw new Error(`no reply speed in: ${sub}`);

    // The drawer form, opened from the agents page, opens at the end too.
    await page.click("button[aria-label='关闭对话']");
    await page.click("button:has-text('关闭工作台')");
    await page.click(".nav-item:has-text('检测')");
    await page.locator(".session-row[data-session-id='c3'] button:has-text('对话')").click({ timeout: 10000 });
    await page.waitForSelector(".chat-drawer .chat-msg-assistant:has-text('answer 150')", { timeout: 10000 });
    await waitAtEnd("the drawer did not open at the newest message");
    if (errors.length) throw new Error(errors.join("\n"));
  });

  // A figure for the closing note, not a pass mark: the longest main-thread task while a
  // 2,000-message log opens (the panel shows its newest 400) and while it is scrolled.
  await check("a 2,000-message history opens and scrolls (trace figures)", async (context, errors) => {
    const rows = [];
    for (let i = 1; i <= 1000; i++) {
      rows.push(user(i === 1 ? "Huge history" : `question ${i} with \`code\` and **bold**`));
      rows.push(assistant(`answer ${i}\n\n- point one\n- point two\n\n${"A longer paragraph of words. ".repeat(6)}`));
    }
    writeFileSync(join(logDir, "c4.jsonl"), rows.join("\n") + "\n");
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[aria-label^='Agent 工作台']");
    await page.waitForSelector(".workspace-item:has-text('Huge history')", { timeout: 10000 });
    const browser = context.browser();
    const longest = async (work) => {
      await browser.startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
      await work();
      const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
      const events = trace.traceEvents ?? trace;
      const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
      const tasks = events.filter((e) => e.ph === "X" && /RunTask$/.test(e.name) && main.has(`${e.pid}:${e.tid}`));
      const durations = tasks.map((e) => (e.dur ?? 0) / 1000).sort((a, b) => b - a);
      return { max: durations[0] ?? 0, over16: durations.filter((d) => d > 16).length, top: durations.slice(0, 10).map((d) => d.toFixed(1)).join(" ") };
    };
    const opening = await longest(async () => {
      await page.click(".workspace-item:has-text('Huge history')");
      await page.waitForSelector(".chat-msg-assistant:has-text('answer 1000')", { timeout: 15000 });
      await page.waitForTimeout(800);
    });
    const shown = await page.locator(".chat-msg").count();
    const body = page.locator(".chat-body");
    await body.hover();
    const scrolling = await longest(async () => {
      for (let i = 0; i < 30; i++) {
        await page.mouse.wheel(0, -400);
        await page.waitForTimeout(30);
      }
      for (let i = 0; i < 30; i++) {
        await page.mouse.wheel(0, 400);
        await page.waitForTimeout(30);
      }
    });
    console.log(
      `     trace: ${shown} messages shown; opening: longest task ${opening.max.toFixed(1)} ms, ${opening.over16} over 16 ms; ` +
        `scrolling: longest task ${scrolling.max.toFixed(1)} ms, ${scrolling.over16} over 16 ms; longest ones: ${opening.top} / ${scrolling.top}`,
    );
    if (errors.length) throw new Error(errors.join("\n"));
  });
}
