import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { makeGitRepo, until } from "../harness.mjs";

// The agent a project's card and its todo name is the one "执行" starts. The fake agent
// stands in for the agents on a PATH of its own, beside a terminal that runs the launch
// script in place; the host inherits this environment when the session starts it.
const hostBinary = resolve(process.argv[2]);
const binDir = mkdtempSync(join(tmpdir(), "palimar-e2e-executor-"));
const record = join(binDir, "record.json");
const addAgent = (name) => symlinkSync(join(dirname(hostBinary), "fake_agent"), join(binDir, name));
writeFileSync(join(binDir, "x-terminal-emulator"), '#!/bin/sh\nwhile [ $# -gt 0 ] && [ "$1" != "-e" ]; do shift; done\nshift\nexec "$@"\n');
chmodSync(join(binDir, "x-terminal-emulator"), 0o755);
process.env.PATH = `${binDir}:${process.env.PATH}`;
process.env.FAKE_AGENT_RECORD = record;
// The launch asks for a desktop before it opens a terminal; the stand-in needs none.
process.env.DISPLAY ||= ":99";
process.on("exit", () => rmSync(binDir, { recursive: true, force: true }));

const shownExecutor = (page) => page.locator(".project-panel .pp-executor .agent-select-trigger .label").textContent();

async function addTodo(page, text) {
  await page.click(".nav-item:has-text('待办')");
  await page.click(".todos-page button:has-text('新建待办')");
  await page.waitForSelector(".quick-capture .capture-project");
  await page.fill(".quick-capture .capture-content", text);
  await page.click(".quick-capture button:has-text('仅写入待办')");
  await page.waitForSelector(`.todo-row:has-text('${text}')`, { timeout: 10000 });
}

// Runs the todo from its row and answers which program the launch started.
async function runAndSeeWhatStarted(page, text) {
  rmSync(record, { force: true });
  const row = page.locator(`.todo-row:has-text('${text}')`);
  await row.locator(".todo-run").click();
  await until("the agent starts", () => existsSync(record), 30000);
  await until("the record is written", () => {
    try {
      JSON.parse(readFileSync(record, "utf8"));
      return true;
    } catch {
      return false;
    }
  });
  return JSON.parse(readFileSync(record, "utf8")).argv[0].split("/").pop();
}

export default async function ({ check, url, home, addProject, bridge }) {
  const shop = join(home, "work", "shop");
  makeGitRepo(home, shop, "package.json");
  const project = await addProject(shop);

  await check("a chosen agent that is not installed stays shown when nothing can be started", async (context, errors) => {
    await bridge("/__bridge/invoke/set_project_executor", { projectId: project.id, agentId: "codex" });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    // The first detection on a busy machine can take a while.
    await page.waitForSelector(".project-panel .pp-executor-run:text-is('执行时没有可启动的 Agent')", { timeout: 30000 });
    const shown = await shownExecutor(page);
    if (shown !== "Codex CLI（未安装）") throw new Error(`the select reads ${JSON.stringify(shown)}`);
    // The todo names no agent it cannot start.
    await addTodo(page, "整理文档");
    await page.waitForSelector(".todo-row:has-text('整理文档') :text('执行：没有可启动的 Agent')");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("a chosen agent that is not installed is shown as such, and the run starts what the card says", async (context, errors) => {
    addAgent("claude");
    await bridge("/__bridge/invoke/rescan_agents", {});
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".project-panel .pp-executor");
    const shown = await shownExecutor(page);
    if (shown !== "Codex CLI（未安装）") throw new Error(`the select reads ${JSON.stringify(shown)}`);
    await page.waitForSelector(".project-panel .pp-executor-run:text-is('执行时启动 Claude Code')", { timeout: 30000 });
    await page.click(".project-panel .pp-executor .agent-select-trigger");
    const options = await page.locator(".agent-select-menu button, .agent-select-menu [role=option]").allTextContents();
    if (!options.some((o) => o.includes("Claude Code")) || !options.some((o) => o.includes("Codex CLI（未安装）"))) throw new Error(`options: ${JSON.stringify(options)}`);
    await page.keyboard.press("Escape");

    await addTodo(page, "修好购物车");
    await page.waitForSelector(".todo-row:has-text('修好购物车') :text('执行：Claude Code')");
    const started = await runAndSeeWhatStarted(page, "修好购物车");
    if (started !== "claude") throw new Error(`the run started ${started}`);
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".project-panel .pp-executor");
    if ((await shownExecutor(page)) !== "Codex CLI（未安装）") throw new Error(`after the run the select reads ${JSON.stringify(await shownExecutor(page))}`);
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("choosing an installed agent in the card makes the run start that agent", async (context, errors) => {
    addAgent("codex");
    await bridge("/__bridge/invoke/rescan_agents", {});
    await bridge("/__bridge/invoke/set_project_executor", { projectId: project.id, agentId: null });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    await page.click(".project-panel .pp-executor .agent-select-trigger");
    await page.click(".agent-select-menu button:has-text('Codex CLI')");
    await page.waitForSelector(".toast:has-text('的任务将优先交给 Codex CLI')");
    await until("the choice is stored", async () => (await shownExecutor(page)) === "Codex CLI", 10000);
    if (await page.locator(".project-panel .pp-executor-run").count()) throw new Error("a run note beside the agent that runs");

    await addTodo(page, "补上测试");
    await page.waitForSelector(".todo-row:has-text('补上测试') :text('执行：Codex CLI')");
    const started = await runAndSeeWhatStarted(page, "补上测试");
    if (started !== "codex") throw new Error(`the card said Codex CLI and the run started ${started}`);
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".project-panel .pp-executor");
    if ((await shownExecutor(page)) !== "Codex CLI") throw new Error(`after the run the select reads ${JSON.stringify(await shownExecutor(page))}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}
