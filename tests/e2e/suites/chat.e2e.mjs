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

export default async function ({ check, url, home, artifacts }) {
  await check("the workspace drawer continues a Claude session: hostile history stays text, the reply streams in", async (context, errors) => {
    const cwd = join(home, "work", "shop");
    mkdirSync(cwd, { recursive: true });
    const log = join(home, ".claude", "projects", "-work-shop", "c1.jsonl");
    mkdirSync(dirname(log), { recursive: true });
    const user = (content) => JSON.stringify({ type: "user", cwd, message: { role: "user", content } });
    const assistant = (text) => JSON.stringify({ type: "assistant", message: { role: "assistant", content: [{ type: "text", text }] } });
    writeFileSync(
      log,
      [
        user("Fix checkout <img src=x onerror=\"window.__hit=1\">"),
        assistant("<script>window.__hit=2</script> <svg onload=\"window.__hit=3\"></svg> [a](javascript:window.__hit=4) **done**"),
      ].join("\n") + "\n",
    );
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
    await page.click("button[aria-label='Agent 工作台']");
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
}
