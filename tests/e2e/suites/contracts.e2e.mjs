import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setMode } from "../harness.mjs";

export default async function ({ check, url, home, artifacts, addProject, bridge, readProjects }) {
  const dir = join(home, "work", "plain");
  mkdirSync(dir, { recursive: true });
  await addProject(dir);
  const agentsMd = join(dir, "AGENTS.md");
  // Registering writes the contract already; the test starts from a folder without it.
  rmSync(agentsMd, { force: true });

  await check("the universal contract is written once; a second run writes nothing", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    await page.click("button[data-tip='注入记账契约']");
    const dialog = page.locator(".contract-inject-modal");
    await dialog.waitFor();
    // No agents and no markers: the universal target alone.
    await dialog.locator(".chip:has-text('1 已选择')").waitFor();
    if (!(await dialog.locator("[data-agent-id='__universal__'] input").isChecked())) throw new Error("the universal target is not chosen");

    // The template shows the contract as text, markers and all.
    await dialog.locator("button:has-text('查看契约内容')").click();
    const template = page.locator(".contract-template");
    await template.waitFor();
    await page.waitForFunction(() => !document.querySelector(".contract-template")?.textContent?.includes("加载中"));
    const text = await template.textContent();
    if (!text.includes("<!--")) throw new Error(`the markers are not shown as text: ${text.slice(0, 120)}`);
    if ((await template.locator("*").count()) !== 0) throw new Error("the template became markup");
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.screenshot({ path: join(artifacts, `contract-template-${mode}.png`) });
    }
    // Escape closes the template only, not the dialog under it.
    await page.keyboard.press("Escape");
    await template.waitFor({ state: "detached" });
    await dialog.waitFor();

    await dialog.locator("button:has-text('注入 1 个契约')").click();
    await page.waitForSelector(".toast:has-text('注入完成：1 个文件写入，0 个已是最新')");
    await dialog.locator(".inject-result-row:has-text('AGENTS.md')").waitFor();
    const written = readFileSync(agentsMd, "utf8");
    if (!written.includes("<!--")) throw new Error("AGENTS.md holds no contract block");
    await page.screenshot({ path: join(artifacts, "contract-inject-result.png") });
    await dialog.locator("button:has-text('完成')").click();

    await page.click("button[data-tip='注入记账契约']");
    await dialog.locator("button:has-text('注入 1 个契约')").click();
    await page.waitForSelector(".toast:has-text('注入完成：0 个文件写入，1 个已是最新')");
    if (readFileSync(agentsMd, "utf8") !== written) throw new Error("the second run changed AGENTS.md");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("a file whose contract lost its end marker is named as such, not offered for an upgrade", async (context, errors) => {
    const half = join(home, "work", "half");
    mkdirSync(half, { recursive: true });
    await addProject(half);
    const stored = JSON.parse(readProjects());
    const project = (Array.isArray(stored) ? stored : stored.projects).find((p) => p.path === half);
    const file = join(half, "AGENTS.md");
    const text = "# Notes\n\n<!-- ostrand:contract v4 -->\nhalf of an old block\nmy own notes\n";
    writeFileSync(file, text);
    const reply = await bridge("/__bridge/invoke/inject_contract", { projectId: project.id, agentIds: ["codex"], force: false });
    if (!reply.ok || reply.ok[0]?.action !== "skipped") throw new Error(`inject_contract: ${JSON.stringify(reply)}`);

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('项目')");
    const row = page.locator(".pp-contract", { has: page.locator(".chip:has-text('契约标记不完整')") });
    const chip = row.locator(".chip.danger");
    await chip.waitFor({ timeout: 10000 });
    const title = await chip.getAttribute("data-tip");
    if (!title?.includes(join("half", "AGENTS.md"))) throw new Error(`the chip does not name the file: ${title}`);
    if (await page.locator(".pp-contract .chip:has-text('旧版契约')").count()) throw new Error("shown as outdated");
    if (await page.locator(".chip:has-text('个旧版契约')").count()) throw new Error("offered for the upgrade");
    await page.screenshot({ path: join(artifacts, "contract-unpaired.png") });
    if (readFileSync(file, "utf8") !== text) throw new Error("the file changed");
    if (errors.length) throw new Error(errors.join("; "));
  });
}
