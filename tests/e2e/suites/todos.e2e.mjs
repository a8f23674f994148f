import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ledgerLines, until } from "../harness.mjs";

export default async function ({ check, url, home, dataDir, artifacts, addProject, bridge }) {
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
    if ((await second.locator(".todo-run").getAttribute("data-tip")) !== `等待依赖完成：${firstId}`) throw new Error("the run hint does not name the blocking todo");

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

  await check("the content opens the todo's detail to edit; editing attaches pasted files; a chip previews", async (context) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('待办')");
    const row = page.locator(".todo-row:has-text('再写页面')");
    const id = await row.getAttribute("data-id");

    await row.locator(".todo-content").click();
    await page.waitForSelector(".modal:has-text('待办详情')");
    await page.click(".modal button:text-is('编辑')");
    await page.fill(".modal textarea", "再写页面和样式");
    await page.click(".modal button:text-is('保存')");
    await page.waitForSelector(".modal .detail-text:text-is('再写页面和样式')");
    await page.keyboard.press("Escape");
    const edited = page.locator(`.todo-row[data-id='${id}']`);
    await edited.locator(".todo-content:text-is('再写页面和样式')").waitFor();

    await edited.locator(".todo-edit-btn").click();
    await edited.locator(".entry-attachments:has-text('还没有附件')").waitFor();
    await edited.locator("textarea").evaluate((area) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], "shot.png", { type: "image/png" }));
      area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await edited.locator(".entry-attachments .attachment-chip:has-text('shot.png')").waitFor();
    await until("the pasted file is on the todo's ledger line", () => ledgerLines(dataDir).find((e) => e.id === id)?.attachments?.some((a) => a.name === "shot.png"));
    if ((await edited.locator("textarea").inputValue()) !== "再写页面和样式") throw new Error("the paste changed the draft text");
    await edited.locator("button:text-is('取消')").click();

    await edited.locator(".todo-body > .attachment-chips .attachment-chip:has-text('shot.png')").click();
    await page.waitForSelector(".attachment-viewer:has-text('shot.png')");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".attachment-viewer", { state: "detached" });
  });

  await check("a run that ended shows its outcome, not the stage it was dispatched with", async (context) => {
    const id = ledgerLines(dataDir).find((e) => (e.type === "todo" || e.kind === "todo") && /再写页面/.test(e.summary))?.id;
    const statesFile = join(dataDir, "todos.json");
    const states = JSON.parse(readFileSync(statesFile, "utf8"));
    const started = { dispatchStage: "已启动（终端）", dispatchAgent: "Claude Code", dispatchAt: new Date().toISOString() };
    states[id] = { ...states[id], ...started, status: "failed", attempts: 1, lastError: "Agent 退出码 2，且未回写完成：API error 529", updatedAt: new Date().toISOString() };
    writeFileSync(statesFile, JSON.stringify(states, null, 2));
    // A write through the program makes the snapshot pick up the file.
    const answer = await bridge("/__bridge/invoke/set_todo_dependencies", { todoId: id, dependsOn: [] });
    if (!("ok" in answer)) throw new Error(`set_todo_dependencies: ${answer.err}`);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('待办')");
    const row = page.locator(`.todo-row[data-id='${id}']`);
    await row.locator(".todo-last-error:has-text('上次失败：Agent 退出码 2，且未回写完成：API error 529')").waitFor();
    if (await row.locator(".todo-meta:has-text('派单：')").count()) throw new Error("a failed todo still shows its dispatch stage");
    if ((await row.locator(".todo-run").textContent()) !== "重试") throw new Error("a failed todo's run button does not read 重试");

    await row.locator(".todo-reopen").click();
    await row.locator(".todo-status:text-is('未开始')").waitFor();
    await row.locator(".todo-check").click();
    await row.locator(".todo-status:text-is('进行中')").waitFor();
    await row.locator(".todo-check").click();
    await row.locator(".todo-status:text-is('已完成')").waitFor();
    if (await row.locator(".todo-meta:has-text('派单：')").count()) throw new Error("a done todo still shows its dispatch stage");
    if ((await row.locator(".todo-last-error").count()) && (await row.locator(".todo-last-error").textContent()) !== "上次失败") throw new Error("a done todo spells out an earlier failure as its outcome");
    for (const button of [".todo-run", ".todo-dispatch"]) if (!(await row.locator(button).isDisabled())) throw new Error(`${button} is enabled on a done todo`);
    await page.screenshot({ path: join(artifacts, "todos-outcome.png"), fullPage: true });
  });
}
