import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setMode, until } from "../harness.mjs";

// Every file below `dir`, with its path.
function walk(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

export default async function ({ check, url, home, dataDir, artifacts, bridge, queueDialogAnswer }) {
  // Codex installed: its folder, found by a rescan since the host started without it.
  mkdirSync(join(home, ".codex"), { recursive: true });
  await bridge("/__bridge/invoke/rescan_agents", {});
  const picked = join(home, "templates", "release-notes.md");
  mkdirSync(join(home, "templates"), { recursive: true });
  writeFileSync(picked, "# 发布说明模板\n");

  await check("a skill with a file picked before saving; assigned to Codex; deleted into backups", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-sub-item:has-text('技能库')");
    await page.waitForSelector(".skills-page");
    await page.click("button[data-tip='新建技能']");
    await page.fill("input[name=skillName]", "写发布说明");
    await page.fill("input[name=skillTriggers]", "需要写发布说明时");
    // Picked before the first save: waits as pending, and agents cannot be assigned yet.
    await queueDialogAnswer(picked);
    await page.click("button:has-text('添加文件')");
    await page.waitForSelector(".skill-file.pending:has-text('release-notes.md')");
    await page.click(".skill-agent-chip[data-agent-id='codex']");
    await page.waitForSelector(".toast:has-text('先保存技能，再分配给 Agent')");

    await page.click(".skill-editor button:has-text('保存')");
    await page.waitForSelector(".toast:has-text('已保存技能「写发布说明」，并添加 1 个附件')");
    const skillsDir = join(dataDir, "skills");
    const files = walk(skillsDir);
    const skillMd = files.find((f) => f.endsWith("SKILL.md"));
    if (!skillMd || !readFileSync(skillMd, "utf8").includes("写发布说明")) throw new Error(`no SKILL.md: ${files.join(", ")}`);
    if (!files.some((f) => f.endsWith("release-notes.md"))) throw new Error(`the attachment was not copied: ${files.join(", ")}`);
    await page.waitForSelector(".skill-file:not(.pending):has-text('release-notes.md')");

    await page.click(".skill-agent-chip[data-agent-id='codex']");
    await page.waitForSelector(".skill-agent-chip.active[data-agent-id='codex']");
    const skillId = skillMd.split(/[\\/]/).at(-2);
    await until("the skill in Codex's skill folder", () => existsSync(join(home, ".codex", "skills", `palimar-${skillId}`, "SKILL.md")));

    // An unsaved edit asks before it is dropped; cancelling keeps it.
    await page.fill("input[name=skillDescription]", "没保存的描述");
    await page.waitForSelector(".skill-editor .chip:has-text('未保存')");
    await page.click(".nav-sub-item:has-text('人设池')");
    await page.waitForSelector(".dialog-modal:has-text('还有未保存的修改')");
    await page.click(".dialog-modal button:has-text('取消')");
    if ((await page.inputValue("input[name=skillDescription]")) !== "没保存的描述") throw new Error("the edit was lost");
    await page.fill("input[name=skillDescription]", "");
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.reload();
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-sub-item:has-text('技能库')");
      await page.waitForSelector(".skill-file:has-text('release-notes.md')");
      await page.screenshot({ path: join(artifacts, `skills-${mode}.png`) });
    }

    await page.click(".skill-editor button:has-text('删除')");
    await page.click(".dialog-modal button:has-text('删除')");
    await page.waitForSelector(".toast:has-text('技能已删除')");
    if (walk(skillsDir).some((f) => f.endsWith("SKILL.md"))) throw new Error("the skill is still in the library");
    const backups = readdirSync(join(dataDir, "injected", "backups"));
    if (!backups.some((b) => b.startsWith("skill-"))) throw new Error(`no backup of the skill: ${backups.join(", ")}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}
