import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ledgerLines, until } from "../harness.mjs";

// What the user typed, picked or asked for is kept: nothing a page does afterwards
// drops it silently.

export default async function ({ check, url, home, dataDir, artifacts, bridge, addProject, queueDialogAnswer }) {
  const dir = join(home, "work", "edit-app");
  mkdirSync(dir, { recursive: true });
  const project = await addProject(dir);
  const projectId = project.id ?? project;

  await check("a paste in the detail editor keeps the file added just before it", async (context, errors) => {
    const note = await bridge("/__bridge/invoke/append_note", { projectId: "", kind: "quick_note", content: "带附件的速记", attachments: [] });
    if (!("ok" in note)) throw new Error(`append_note: ${note.err}`);
    const picked = join(home, "work", "picked.txt");
    writeFileSync(picked, "picked");
    const page = await context.newPage();
    await page.goto(url);
    await page.click(".quick-text:has-text('带附件的速记')", { timeout: 10000 });
    await page.click(".modal button:has-text('编辑')");
    await queueDialogAnswer([picked]);
    await page.click(".modal button:has-text('添加附件')");
    await page.waitForSelector(".modal .entry-attachments :text('picked.txt')", { timeout: 5000 });
    await page.locator(".modal textarea").evaluate((el) => {
      const data = new DataTransfer();
      data.items.add(new File(["shot"], "shot.png", { type: "image/png" }));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector(".modal .entry-attachments :text('shot.png')", { timeout: 5000 });
    const stored = ledgerLines(dataDir).find((e) => e.id === note.ok.id);
    const names = (stored?.attachments ?? []).map((a) => a.name ?? a.path.split("/").pop());
    if (!names.includes("picked.txt") || !names.some((n) => n.endsWith("shot.png"))) throw new Error(`attachments: ${JSON.stringify(stored?.attachments)}`);
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("a brief that could not be read cannot be saved over", async (context) => {
    // A folder where the brief's file belongs: it exists and cannot be read.
    mkdirSync(join(dataDir, "inbox", "edit-app.md"), { recursive: true });
    const page = await context.newPage();
    await page.goto(url);
    await page.click(".nav-item:has-text('项目')");
    const card = page.locator(`.project-panel[data-project-id="${projectId}"]`);
    await card.locator("button[data-tip='项目指令']").first().click();
    await page.waitForSelector(".toast:has-text('读取项目指令失败')", { timeout: 5000 });
    if (!(await page.locator(".modal button:has-text('保存指令')").isDisabled())) throw new Error("save is offered after a failed read");
    await page.screenshot({ path: join(artifacts, "brief-read-failed.png") });
  });

  await check("leaving the projects page during the countdown still deletes the folder", async (context) => {
    const doomed = join(home, "work", "doomed");
    mkdirSync(doomed, { recursive: true });
    const added = await addProject(doomed);
    const page = await context.newPage();
    await page.goto(url);
    await page.click(".nav-item:has-text('项目')");
    const card = page.locator(`.project-panel[data-project-id="${added.id ?? added}"]`);
    await card.locator("button:has-text('删除项目文件')").click();
    await page.click(".modal button:has-text('删除文件')");
    await page.waitForSelector(".delete-countdown");
    await page.click(".nav-item:has-text('总览')");
    await until("the folder to leave its place", () => !existsSync(doomed), 5000);
  });
}
