import { join } from "node:path";
import { setMode } from "../harness.mjs";

export default async function ({ check, url, artifacts }) {
  await check("the page loads without console errors; screenshots in both modes", async (context, errors) => {
    const page = await context.newPage();
    const response = await page.goto(url);
    const csp = response.headers()["content-security-policy"] ?? "";
    if (!csp.includes("script-src 'self' 'sha256-")) throw new Error(`entry page policy: ${csp}`);
    for (const mode of ["dark", "light"]) {
      await setMode(page, mode);
      await page.reload();
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.screenshot({ path: join(artifacts, `overview-${mode}.png`) });
      await page.click(".nav-item:has-text('项目')");
      await page.waitForSelector(".projects-page");
      await page.screenshot({ path: join(artifacts, `projects-${mode}.png`) });
      await page.click(".nav-item:has-text('进度')");
      await page.waitForSelector(".progress-page, .empty");
      await page.screenshot({ path: join(artifacts, `progress-${mode}.png`) });
      await page.click(".nav-item:has-text('设置')");
      await page.click(".settings-nav-item:has-text('安全与权限')");
      await page.waitForSelector(".security-section");
      await page.screenshot({ path: join(artifacts, `settings-security-${mode}.png`) });
      await page.click(".settings-nav-item:has-text('通用与外观')");
      await page.waitForSelector(".appearance-panel");
      await page.screenshot({ path: join(artifacts, `settings-${mode}.png`) });
    }
    if (errors.length) throw new Error(errors.join("; "));
  });
}
