import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { until } from "../harness.mjs";

export default async function ({ check, url, home, queueDialogAnswer, readProjects }) {
  await check("registering a project from the projects page writes projects.json", async (context, errors) => {
    const dir = join(home, "work", "注册 demo");
    mkdirSync(dir, { recursive: true });
    const page = await context.newPage();
    const commands = [];
    page.on("request", (r) => {
      const m = /\/__bridge\/invoke\/([^?]+)/.exec(r.url());
      if (m) commands.push(decodeURIComponent(m[1]));
    });
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".projects-page");
    const addButton = ".projects-toolbar button:has-text('添加项目目录')";
    const registered = () => {
      try {
        const stored = JSON.parse(readProjects());
        const list = Array.isArray(stored) ? stored : (stored.projects ?? []);
        return list.some((p) => p.path === dir && p.name === "注册 demo");
      } catch {
        return false;
      }
    };
    const dialogAnswered = () => page.waitForResponse((r) => r.url().includes(`/__bridge/invoke/${encodeURIComponent("plugin:dialog|open")}`));

    // Nothing queued: the dialog answers as if cancelled and nothing is registered.
    const cancelled = dialogAnswered();
    await page.click(addButton);
    const answer = await (await cancelled).json();
    if (answer.ok !== null) throw new Error(`an empty dialog queue answered ${JSON.stringify(answer)}`);

    await queueDialogAnswer(dir);
    await page.click(addButton);
    await page.waitForSelector(".toast:has-text('已登记项目 注册 demo')", { timeout: 5000 });
    // The one add_project is the second click's: the cancelled dialog sent none.
    if (commands.filter((c) => c === "add_project").length !== 1) throw new Error(`commands: ${commands.join(", ")}`);
    await until("projects.json to hold the folder", registered).catch(() => {
      throw new Error(`projects.json: ${readProjects()}`);
    });
    await page.waitForSelector(".project-list :text('注册 demo')", { timeout: 5000 });
    if (errors.length) throw new Error(errors.join("; "));
  });
}
