import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "../harness.mjs";

const ledgerLines = (dataDir) =>
  existsSync(join(dataDir, "ledger.jsonl"))
    ? readFileSync(join(dataDir, "ledger.jsonl"), "utf8")
        .split("\n")
        .filter((l) => l.trim())
        .map((l) => JSON.parse(l))
    : [];

export default async function ({ check, url, home, dataDir, artifacts, addProject }) {
  const dir = join(home, "work", "todo-app");
  mkdirSync(dir, { recursive: true });
  await addProject(dir);

  await check("Ctrl+K writes a quick note without a project; the todos page writes todos that land in the inbox", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".quick-capture");
    if (await page.locator(".quick-capture .capture-project").count()) throw new Error("a quick note shows the project field");
    await page.fill(".quick-capture .capture-content", "  一个临时想法  ");
    await page.click(".quick-capture button:has-text('写入账本')");
    await page.waitForSelector(".toast:has-text('速记已写入账本')");
    const note = ledgerLines(dataDir).find((e) => e.type === "quick_note" || e.kind === "quick_note");
    if (!note || note.summary !== "一个临时想法" || note.project !== "" || note.agent !== "Palimar") throw new Error(`note: ${JSON.stringify(note)}`);

    await page.click(".nav-item:has-text('待办')");
    await page.waitForSelector(".todos-page");
    for (const text of ["先写接口", "再写页面"]) {
      await page.click(".todos-page button:has-text('新建待办')");
      await page.waitForSelector(".quick-capture .capture-project");
      await page.fill(".quick-capture .capture-content", text);
      await page.click(".quick-capture button:has-text('仅写入待办')");
      await page.waitForSelector(`.todo-row:has-text('${text}')`, { timeout: 10000 });
    }
    const inbox = join(dataDir, "inbox", "todo-app.todos.md");
    await until("the inbox lists both todos", () => existsSync(inbox) && readFileSync(inbox, "utf8").includes("再写页面"));
    await page.screenshot({ path: join(artifacts, "todos.png"), fullPage: true });
  });

  await check("a dependency blocks the run until its todo is done; delete can be undone", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('待办')");
    const first = page.locator(".todo-row:has-text('先写接口')");
    const second = page.locator(".todo-row:has-text('再写页面')");
    await second.waitFor();
    const firstId = await first.getAttribute("data-id");

    await second.locator(".todo-deps").click();
    if (await page.locator(`.dependency-row[data-id='${await second.getAttribute("data-id")}']`).count()) throw new Error("a todo is offered as its own dependency");
    await page.click(`.dependency-row[data-id='${firstId}']`);
    await page.click(".dependency-save");
    await page.waitForSelector(".toast:has-text('依赖已保存')");
    await second.locator(".todo-blocked:has-text('阻塞 1')").waitFor();
    if (!(await second.locator(".todo-run").isDisabled())) throw new Error("a blocked todo can be run");
    if ((await second.locator(".todo-run").getAttribute("title")) !== `等待依赖完成：${firstId}`) throw new Error("the run hint does not name the blocking todo");

    // open -> doing -> done
    await first.locator(".todo-check").click();
    await page.waitForSelector(".todo-row:has-text('先写接口') .todo-status:text-is('进行中')");
    await first.locator(".todo-check").click();
    await page.waitForSelector(".todo-row:has-text('先写接口') .todo-status:text-is('已完成')");
    await until("the second todo is no longer blocked", async () => !(await second.locator(".todo-run").isDisabled()));

    const before = ledgerLines(dataDir).filter((e) => e.type === "todo" || e.kind === "todo").length;
    await second.locator(".todo-delete").click();
    await page.click(".modal button:has-text('删除')");
    await page.waitForSelector(".toast:has-text('待办已删除')");
    if (ledgerLines(dataDir).filter((e) => e.type === "todo" || e.kind === "todo").length !== before - 1) throw new Error("the todo line was not removed");
    await page.click(".toast button:has-text('撤销')");
    await page.waitForSelector(".toast:has-text('待办已恢复')");
    await page.waitForSelector(".todo-row:has-text('再写页面')");

    await page.click(".todo-clean-done");
    await page.click(".modal button:has-text('清理')");
    await page.waitForSelector(".toast:has-text('已清理 1 条已完成待办')");
    if (await page.locator(".todo-row:has-text('先写接口')").count()) throw new Error("the done todo is still listed");
  });
}
