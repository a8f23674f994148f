// The about section's update check against a loopback stand-in for GitHub's releases
// (plain HTTP through the test host's loopback seam). The cleanup is not clicked here: the
// host runs from the build folder of the checkout, whose caches it would really delete.
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

let server = null;

// The stand-in answers the latest release and the digest manifest beside its file.
export async function hostArgs() {
  server = createServer((req, res) => {
    const origin = `http://127.0.0.1:${server.address().port}`;
    const base = "/ostrand/palimar/releases/download/v0.14.0/";
    res.setHeader("Content-Type", "application/json");
    if (req.url === "/repos/ostrand/palimar/releases/latest") {
      res.end(
        JSON.stringify({
          tag_name: "v0.14.0",
          html_url: `${origin}/ostrand/palimar/releases/tag/v0.14.0`,
          body: "stand-in release",
          assets: [{ name: "palimar-0.14.0-x86_64-linux", browser_download_url: `${origin}${base}palimar-0.14.0-x86_64-linux` }],
        }),
      );
    } else if (req.url === `${base}latest-linux.json`) {
      res.end(JSON.stringify({ sha256: "ab".repeat(32) }));
    } else {
      res.statusCode = 404;
      res.end("{}");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const dir = mkdtempSync(join(tmpdir(), "palimar-e2e-update-"));
  const file = join(dir, "update-sources.json");
  writeFileSync(file, JSON.stringify({ officialRelayUrl: "", githubApiOrigin: origin, githubWebOrigin: origin, releaseRepository: "ostrand/palimar", loopbackHttp: true, updateDir: join(dir, "upd") }));
  return ["--update-sources", file];
}

export default async function ({ check, url, artifacts }) {
  try {
    await check("the about section's update check shows the stand-in's release and offers its install", async (context, errors) => {
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector(".app-shell", { timeout: 10000 });
      await page.click(".nav-item:has-text('设置')");
      await page.click(".settings-nav-item[data-section='about']");
      await page.waitForSelector(".about-version:has-text('0.13.6')", { timeout: 5000 });
      await page.click("button:has-text('检查应用更新')");
      await page.waitForSelector(".toast:has-text('发现新版本 v0.14.0（当前 0.13.6）')", { timeout: 10000 });
      await page.waitForSelector(".update-result:has-text('新版本 v0.14.0（当前 0.13.6）')");
      await page.waitForSelector("button:has-text('下载并安装 v0.14.0')");
      await page.waitForSelector("button:has-text('打开发布页')");
      await page.screenshot({ path: join(artifacts, "update.png"), fullPage: true });
      if (errors.length) throw new Error(errors.join("; "));
    });
  } finally {
    server?.close();
  }
}
