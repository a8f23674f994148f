import { mkdirSync } from "node:fs";
import { join } from "node:path";

// Three watches stand in for a used-up fs.inotify.max_user_watches.
export async function hostArgs() {
  return ["--watch-limit", "3"];
}

export default async function ({ check, url, home, addProject }) {
  await check("a project the watcher could only partly watch says so on its card, in words", async (context) => {
    const small = join(home, "work", "small");
    const large = join(home, "work", "large");
    mkdirSync(small, { recursive: true });
    for (const folder of ["src", "docs", "tests", "tools", "assets"]) mkdirSync(join(large, folder), { recursive: true });
    await addProject(small);
    await addProject(large);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    await page.waitForSelector(".projects-page");
    // The next watcher pass takes the projects in; its mark reaches the page without a reload.
    const card = (name) => page.locator(`.project-panel:has(.pp-name:text-is('${name}'))`);
    await card("large").locator(".pp-watch-limited:text-is('监听不完整')").waitFor({ timeout: 15000 });
    const note = await card("large").locator(".pp-watch-note").textContent();
    if (!note.includes("fs.inotify.max_user_watches") || !note.includes("只有部分文件夹被监听")) throw new Error(`the note does not say what it means: ${note}`);
    if (await card("small").locator(".pp-watch-limited, .pp-watch-note").count()) throw new Error("a wholly watched project is marked");
  });
}
