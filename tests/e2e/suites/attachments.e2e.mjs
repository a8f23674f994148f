import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export default async function ({ check, url, home, dataDir }) {
  await check("the page reaches attachment files and nothing outside their store", async (context) => {
    const store = join(dataDir, "attachments", "e2e");
    mkdirSync(store, { recursive: true });
    writeFileSync(join(store, "图 1.txt"), "附件内容");
    writeFileSync(join(home, "secret.txt"), "secret");
    symlinkSync(join(home, "secret.txt"), join(store, "link.txt"));
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    const fetchLocal = (path) =>
      page.evaluate(async (p) => {
        const r = await fetch(window.__PALIMAR__.convertFileSrc(p));
        return { status: r.status, text: await r.text() };
      }, path);
    const inside = await fetchLocal(join(store, "图 1.txt"));
    if (inside.status !== 200 || inside.text !== "附件内容") throw new Error(`inside: ${JSON.stringify(inside)}`);
    for (const outside of [join(store, "link.txt"), join(store, "..", "..", "..", "secret.txt"), join(home, "secret.txt"), "/etc/passwd"]) {
      const r = await fetchLocal(outside);
      if (r.status !== 404) throw new Error(`${outside} answered ${r.status}`);
    }
  });
}
