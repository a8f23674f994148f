import { appendFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { eventStreamOpen, localStamp } from "../harness.mjs";

export default async function ({ check, url, home, dataDir, addProject }) {
  await check("an outside append to ledger.jsonl redraws the overview within a second", async (context, errors) => {
    const dir = join(home, "work", "ledger-demo");
    mkdirSync(dir, { recursive: true });
    await addProject(dir);
    const page = await context.newPage();
    const streaming = eventStreamOpen(page);
    await page.goto(url);
    // The first snapshot is drawn and the host has the page's event stream.
    await page.waitForSelector(".overview", { timeout: 10000 });
    await streaming;
    const summary = `外部写入 ${Date.now()}`;
    const line = { id: `e2e-${Date.now()}`, kind: "agent_record", timestamp: localStamp(), project: "ledger-demo", agent: "claude", summary };
    const started = Date.now();
    appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify(line) + "\n");
    await page.waitForSelector(`.overview .tl-title:has-text('${summary}')`, { timeout: 1000 }).catch(() => {
      throw new Error(`the overview did not show the new entry within a second`);
    });
    console.log(`     redrawn after ${Date.now() - started} ms`);
    if (errors.length) throw new Error(errors.join("; "));
  });
}
