import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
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
  // A fresh page with the workbench drawer open on the session titled `title`, once its
  // reply `newest` is shown; `beforeClick` runs in the page just before the session is
  // clicked.
  const openSession = async (context, title, newest, beforeClick) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[aria-label^='Agent 工作台']");
    await page.waitForSelector(`.workspace-item:has-text('${title}')`, { timeout: 10000 });
    if (beforeClick) await page.evaluate(beforeClick);
    await page.click(`.workspace-item:has-text('${title}')`, { timeout: 10000 });
    await page.waitForSelector(`.chat-msg-assistant:has-text('${newest}')`, { timeout: 15000 });
    return page;
  };
  // Two frames and a task: the rows a scroll asked for are drawn and measured.
  const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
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

    const page = await openSession(context, "Fix checkout", "done");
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

    const page = await openSession(context, "Long history", "answer 150");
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

  // Only the rows near the view are in the page; the rest stand in by their height. The
  // replies differ in height (lists, code, long paragraphs, file names), so a guessed
  // height is wrong for most rows until they are drawn — which must never move the text
  // the reader is looking at.
  await check("a 2,000-message history is drawn a window at a time and keeps the reader's place", async (context, errors) => {
    const rows = [];
    for (let i = 1; i <= 1000; i++) {
      rows.push(user(i === 1 ? "Huge history" : `question ${i}`));
      const extra = [
        "",
        `\n\n\`\`\`ts\n${Array.from({ length: 10 }, (_, k) => `const v${k} = compute(${k});`).join("\n")}\n\`\`\``,
        `\n\nChanged ${cwd}/src/module${i}.ts`,
        `\n\n${"A much longer paragraph that wraps over several lines of the panel. ".repeat(14)}`,
      ][i % 4];
      rows.push(assistant(`answer ${i}\n\n- point one\n- point two${extra}`));
    }
    writeFileSync(join(logDir, "c4.jsonl"), rows.join("\n") + "\n");
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    // The history opens over several tasks; no frame on the way may show the view part
    // filled, with a blank above the rows drawn so far.
    const watchFrames = () => {
      window.__gaps = [];
      const look = () => {
        const body = document.querySelector(".chat-body");
        const list = body?.querySelector(".chat-list");
        const first = list?.querySelector(".chat-row");
        if (first && first.dataset.index !== "0" && getComputedStyle(list).visibility !== "hidden") {
          const gap = first.getBoundingClientRect().top - body.getBoundingClientRect().top;
          if (gap > 1) window.__gaps.push(`row ${first.dataset.index} drawn ${Math.round(gap)} px below the top`);
        }
        if (!window.__stopWatching) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    };
    const page = await openSession(context, "Huge history", "answer 1000", watchFrames);
    const gaps = await page.evaluate(() => ((window.__stopWatching = true), window.__gaps));
    if (gaps.length) throw new Error(`the opening history showed a part-filled view: ${gaps.join("; ")}`);
    const body = page.locator(".chat-body");
    await page.waitForFunction(() => {
      const el = document.querySelector(".chat-body");
      return el.scrollHeight > el.clientHeight * 20 && el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
    }, null, { timeout: 5000 });
    if (!(await page.locator(".chat-msg-assistant:has-text('answer 1000')").isVisible())) throw new Error("the newest message is not in view");
    const drawn = await page.locator(".chat-row").count();
    if (drawn < 3 || drawn > 60) throw new Error(`${drawn} of the 400 messages are in the page`);

    // Upward through the history a step at a time: the row at the top of the view moves
    // down by exactly the step, whatever heights the rows drawn above it turn out to have.
    const rowY = (index) =>
      page.evaluate((i) => {
        const el = document.querySelector(".chat-body");
        const row = el.querySelector(`.chat-row[data-index='${i}']`);
        return row ? row.getBoundingClientRect().top - el.getBoundingClientRect().top : null;
      }, index);
    const topRow = () =>
      body.evaluate((el) => {
        const view = el.getBoundingClientRect();
        const row = [...el.querySelectorAll(".chat-row")].find((r) => r.getBoundingClientRect().bottom > view.top + 1);
        return { index: Number(row.dataset.index), y: row.getBoundingClientRect().top - view.top };
      });
    for (let step = 0; step < 40; step++) {
      const before = await topRow();
      await body.evaluate((el) => el.scrollBy(0, -700));
      await settled(page);
      const y = await rowY(before.index);
      if (y === null) throw new Error(`row ${before.index} left the page while it was in view`);
      if (Math.abs(y - (before.y + 700)) > 2) {
        await page.screenshot({ path: join(artifacts, "chat-window-jump.png") });
        throw new Error(`row ${before.index} moved from ${before.y} to ${y} for a 700 px step`);
      }
    }
    await page.waitForSelector(".chat-jump", { timeout: 3000 });
    // Steps that come while the rows above the last one are still being drawn, each in the
    // task right after the panel heard of the one before: none of them is taken back.
    const quick = await body.evaluate(async (el) => {
      const view = el.getBoundingClientRect();
      const row = [...el.querySelectorAll(".chat-row")].find((r) => r.getBoundingClientRect().bottom > view.top + 1);
      const y0 = row.getBoundingClientRect().top;
      for (let i = 0; i < 3; i++) {
        await new Promise((done) => {
          el.addEventListener("scroll", () => setTimeout(done, 0), { once: true });
          // A step taken back in full may leave no scroll to hear of.
          setTimeout(done, 500);
          el.scrollBy(0, -700);
        });
      }
      await new Promise((r) => setTimeout(r, 400));
      return { drawn: row.isConnected, moved: row.getBoundingClientRect().top - y0 };
    });
    if (!quick.drawn || Math.abs(quick.moved - 2100) > 2) throw new Error(`three quick 700 px steps moved the text by ${Math.round(quick.moved)} px`);

    // A larger text makes every row taller at once; the row at the top stays where it is.
    const scaled = await topRow();
    const size = () => body.evaluate((el) => el.style.fontSize);
    const fontBefore = await size();
    await body.hover();
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await page.waitForFunction((was) => document.querySelector(".chat-body").style.fontSize !== was, fontBefore, { timeout: 3000 });
    await settled(page);
    const rescaled = await rowY(scaled.index);
    if (rescaled === null || Math.abs(rescaled - scaled.y) > 2) throw new Error(`row ${scaled.index} moved from ${scaled.y} to ${rescaled} when the text grew`);
    // So does a narrower window, which rewraps every row without the panel rendering.
    const narrowed = await topRow();
    await page.setViewportSize({ width: 1100, height: 900 });
    await settled(page);
    const rewrapped = await rowY(narrowed.index);
    if (rewrapped === null || Math.abs(rewrapped - narrowed.y) > 2) throw new Error(`row ${narrowed.index} moved from ${narrowed.y} to ${rewrapped} when the window narrowed`);

    // The oldest message the panel holds, far up, is drawn when scrolled to, with its file button.
    await body.evaluate((el) => (el.scrollTop = 0));
    await settled(page);
    const first = page.locator(".chat-row[data-index='0']");
    await first.waitFor({ timeout: 3000 });
    if (!(await first.isVisible()) || !/^我/.test(await first.textContent())) throw new Error("the oldest message is not drawn at the top");
    await body.evaluate((el) => (el.scrollTop = 0));
    await settled(page);
    const oldest = await page.evaluate(() => document.querySelector(".chat-row[data-index='1']")?.textContent ?? "");
    if (!/answer 801/.test(oldest)) throw new Error(`the oldest reply reads: ${oldest.slice(0, 80)}`);
    await page.evaluate(() => document.querySelector(".chat-body").scrollBy(0, 1500));
    await settled(page);
    if ((await page.locator(".chat-row .chat-file[aria-label$='module802.ts']").count()) !== 1) throw new Error("a reply far up has no file button");
    if ((await page.locator(".chat-row").count()) > 60) throw new Error("rows far from the view stay in the page");
    await page.screenshot({ path: join(artifacts, "chat-window-oldest.png") });

    // Smaller text in a wider window than the newest rows were last drawn at: drawn again
    // by the jump below, they take less room than the panel last knew of them, and the jump
    // still ends at the newest message.
    await body.hover();
    await page.keyboard.down("Control");
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 100);
    await page.keyboard.up("Control");
    await page.setViewportSize({ width: 1400, height: 900 });
    await settled(page);
    // Halfway down, to the oldest message again, then the jump back: each move draws a view
    // of rows not drawn before, and no frame on the way may be painted with part of the view
    // blank. A probe resized every frame has its observer called after the panel's own,
    // after layout and before paint: it sees what that frame paints. The moves are made in
    // tasks of their own between frames, as a drag or a click would come.
    await page.evaluate(() => {
      window.__blank = [];
      const moves = [
        (el) => (el.scrollTop = el.scrollHeight / 2),
        (el) => (el.scrollTop = 0),
        () => document.querySelector(".chat-jump").click(),
      ];
      const el = document.querySelector(".chat-body");
      const look = () => {
        const list = el.querySelector(".chat-list");
        const rows = list.querySelectorAll(".chat-row");
        const view = el.getBoundingClientRect();
        const top = rows[0].getBoundingClientRect().top;
        const bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
        if (parseFloat(list.style.paddingTop) > 0 && top > view.top + 1) window.__blank.push(`${Math.round(top - view.top)} px blank above row ${rows[0].dataset.index}`);
        if (parseFloat(list.style.paddingBottom) > 0 && bottom < view.bottom - 1) window.__blank.push(`${Math.round(view.bottom - bottom)} px blank below row ${rows[rows.length - 1].dataset.index}`);
      };
      const probe = document.createElement("div");
      probe.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; visibility: hidden; pointer-events: none";
      document.body.append(probe);
      const observer = new ResizeObserver(look);
      observer.observe(probe);
      let frame = 0;
      let after = 6;
      const tick = () => {
        probe.style.height = `${1 + (frame % 2)}px`;
        if (frame++ % 3 === 0 && moves.length) setTimeout(() => moves.shift()(el), 0);
        else if (!moves.length && after-- <= 0) {
          observer.disconnect();
          probe.remove();
          window.__watched = true;
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await page.waitForFunction(() => {
      const el = document.querySelector(".chat-body");
      return window.__watched && el.scrollHeight - el.scrollTop - el.clientHeight <= 2 && !document.querySelector(".chat-jump");
    }, null, { timeout: 5000 });
    const blank = await page.evaluate(() => window.__blank);
    if (blank.length) throw new Error(`a jump showed a part-blank view: ${blank.join("; ")}`);
    await settled(page);
    if (!(await page.locator(".chat-msg-assistant:has-text('answer 1000')").isVisible())) throw new Error("the jump did not bring the newest message into view");
    if (errors.length) throw new Error(errors.join("\n"));
  });

  // A reply sent from elsewhere (the phone) ends with the history read again; a log longer
  // than the panel's 400 then starts two messages later, and the text being read stays put.
  await check("a history read again after a reply from elsewhere keeps the reader's place", async (context, errors) => {
    const rows = [];
    for (let i = 1; i <= 300; i++) {
      rows.push(user(i === 1 ? "Phone history" : `phone question ${i}`));
      rows.push(assistant(`phone answer ${i}\n\n${"Words of a reply. ".repeat(4 + (i % 5) * 12)}`));
    }
    const log = join(logDir, "c5.jsonl");
    writeFileSync(log, rows.join("\n") + "\n");
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });
    writeFileSync(
      scenario,
      [
        `out ${JSON.stringify({ type: "system", subtype: "init", session_id: "c5" })}`,
        delta("from afar"),
        "sleep 1500",
        `out ${JSON.stringify({ type: "result", session_id: "c5", result: "from afar" })}`,
      ].join("\n") + "\n",
    );
    const page = await openSession(context, "Phone history", "phone answer 300");
    for (let i = 0; i < 8; i++) {
      await page.evaluate(() => document.querySelector(".chat-body").scrollBy(0, -800));
      await settled(page);
    }
    const reading = () =>
      page.evaluate(() => {
        const el = document.querySelector(".chat-body");
        const view = el.getBoundingClientRect();
        const row = [...el.querySelectorAll(".chat-row")].find((r) => r.getBoundingClientRect().bottom > view.top + 1);
        return { index: Number(row.dataset.index), text: row.querySelector(".md").textContent.slice(0, 40), y: row.getBoundingClientRect().top - view.top };
      });
    const before = await reading();

    await bridge("/__bridge/invoke/send_session_message", { agentId: "claude-code", sessionId: "c5", cwd, text: "from the phone", readOnly: false });
    await page.waitForSelector(".chat-streaming:has-text('手机端回复中')", { timeout: 10000 });
    appendFileSync(log, [user("from the phone"), assistant("from afar")].join("\n") + "\n");
    await page.waitForSelector(".chat-streaming", { state: "detached", timeout: 10000 });
    // The rows above stay as they were until the history is read again.
    await page
      .waitForFunction(
        ({ text, index }) => [...document.querySelectorAll(".chat-row")].some((r) => Number(r.dataset.index) !== index && r.querySelector(".md").textContent.startsWith(text)),
        { text: before.text, index: before.index },
        { timeout: 5000 },
      )
      .catch(() => {});
    await settled(page);
    const after = await page.evaluate((text) => {
      const el = document.querySelector(".chat-body");
      const row = [...el.querySelectorAll(".chat-row")].find((r) => r.querySelector(".md").textContent.startsWith(text));
      return row ? { index: Number(row.dataset.index), y: row.getBoundingClientRect().top - el.getBoundingClientRect().top } : null;
    }, before.text);
    if (!after) throw new Error(`"${before.text}" is no longer drawn`);
    if (after.index !== before.index - 2) throw new Error(`"${before.text}" went from row ${before.index} to ${after.index}`);
    if (Math.abs(after.y - before.y) > 2) {
      await page.screenshot({ path: join(artifacts, "chat-reread-moved.png") });
      throw new Error(`"${before.text}" moved from ${before.y} to ${after.y} when the history was read again`);
    }
    if (errors.length) throw new Error(errors.join("\n"));
  });
}
