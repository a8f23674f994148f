import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ledgerLines } from "../harness.mjs";

// On the host's PATH: a terminal that runs what it is given, and a command-line agent that
// answers the way an overloaded service makes it answer, then exits 2 without reporting.
export async function hostArgs() {
  const bin = mkdtempSync(join(tmpdir(), "palimar-e2e-bin-"));
  const program = (name, text) => {
    writeFileSync(join(bin, name), text);
    chmodSync(join(bin, name), 0o755);
  };
  program("x-terminal-emulator", '#!/bin/sh\n[ "$1" = -T ] && [ "$3" = -e ] || exit 2\nshift 3\nexec "$@"\n');
  program("gemini", "#!/bin/sh\necho 'API error 529' >&2\nexit 2\n");
  process.env.PATH = `${bin}:${process.env.PATH}`;
  process.env.DISPLAY = ":0";
  delete process.env.PALIMAR_API_KEY;
  return [];
}

export default async function ({ check, url, home, artifacts, addProject, bridge }) {
  const dir = join(home, "work", "run-app");
  mkdirSync(dir, { recursive: true });
  const projectId = (await addProject(dir)).id;
  const set = await bridge("/__bridge/invoke/set_project_executor", { projectId, agentId: "gemini-cli" });
  if (!("ok" in set)) throw new Error(`set_project_executor: ${set.err}`);
  for (const content of ["直接执行的待办", "交给 AI 的待办"]) {
    const added = await bridge("/__bridge/invoke/append_note", { projectId, kind: "todo", content });
    if (!("ok" in added)) throw new Error(`append_note: ${added.err}`);
  }

  await check("a run that fails shows why on the todo and on the assistant's card, and no stage beside it", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('待办')");
    const direct = page.locator(".todo-row:has-text('直接执行的待办')");
    const handed = page.locator(".todo-row:has-text('交给 AI 的待办')");
    await direct.locator(".todo-run").click();
    await page.waitForSelector(".toast:has-text('已在系统终端启动')", { timeout: 10000 });
    // One todo at a time holds a project: the hand-over is started once the direct run's
    // terminal has ended and given the project back, or it would be refused.
    const locks = join(home, ".ostrand", "locks");
    for (const until = Date.now() + 10000; existsSync(locks) && readdirSync(locks).length; ) {
      if (Date.now() > until) throw new Error("the direct run never gave the project back");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await handed.locator(".todo-dispatch").click();
    await page.waitForSelector(".toast:has-text('AI 已接手')", { timeout: 10000 });

    const reason = "上次失败：Agent 退出码 2，且未回写完成：API error 529";
    // The hand-over looks every 5 s; the terminal watcher gives the agent 30 s to report late.
    await handed.locator(`.todo-last-error:text-is('${reason}')`).waitFor({ timeout: 30000 });
    await direct.locator(`.todo-last-error:text-is('${reason}')`).waitFor({ timeout: 60000 });
    for (const row of [direct, handed]) {
      await row.locator(".todo-status:text-is('执行失败')").waitFor();
      if (await row.locator(".todo-meta:has-text('派单：')").count()) throw new Error("a failed run still shows the stage it was started with");
    }
    const updates = ledgerLines(join(home, ".ostrand")).filter((e) => e.kind === "todo_update" || e.type === "todo_update");
    if (updates.length) throw new Error(`a failed run wrote a report it never made: ${JSON.stringify(updates)}`);
    await page.screenshot({ path: join(artifacts, "runs-failed.png"), fullPage: true });

    await page.click(".nav-item:has-text('AI 助手')");
    const card = page.locator(".assistant-todo:has-text('交给 AI 的待办')");
    await card.locator(".chip:text-is('失败')").waitFor({ timeout: 10000 });
    await card.locator(".assistant-todo-error:text-is('失败原因：Agent 退出码 2，且未回写完成：API error 529')").waitFor();
    await page.screenshot({ path: join(artifacts, "runs-assistant-card.png"), fullPage: true });
  });
}
