import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const source = process.env.PALIMAR_SOURCE_DIR ?? join(import.meta.dirname, "..", "..", "..");

// The companion on an ephemeral loopback port with one relay address, so that the public
// route has a URL to put into the code without any LAN address.
function writeConfig(dataDir) {
  const config = {
    autoAllowMaxLines: 30,
    autoAllowMaxFiles: 3,
    splitAboveLines: 150,
    splitAboveFiles: 10,
    maxCommitsPerHour: 6,
    blockPush: true,
    companionEnabled: true,
    companionPort: 0,
    companionLan: false,
    relayRemoteUrl: "https://relay.invalid/v1/room/test-room",
  };
  writeFileSync(join(dataDir, "config.json"), JSON.stringify(config));
}

// What a phone's camera would read: the image drawn to PNG and decoded by zbarimg.
function scan(src, dir) {
  const svg = Buffer.from(src.split(",")[1], "base64");
  writeFileSync(join(dir, "qr.svg"), svg);
  execFileSync("rsvg-convert", ["--format", "png", "--output", join(dir, "qr.png"), join(dir, "qr.svg")]);
  return execFileSync("zbarimg", ["--raw", "-q", "-Sbinary", join(dir, "qr.png")]).toString("utf8").replace(/\n$/, "");
}

export default async function ({ check, url, home, dataDir, artifacts, bridge }) {
  writeConfig(dataDir);
  const started = await bridge("/__bridge/invoke/companion_restart", {});
  if (!started.ok?.running) throw new Error(`the companion did not start: ${JSON.stringify(started)}`);
  const port = started.ok.port;

  await check("the settings section shows a QR that decodes to the payload and turns to paired after a signed request", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('设置')");
    await page.click(".settings-nav-item:has-text('手机与配对')");
    await page.waitForSelector(".chip:has-text('伴侣运行中')", { timeout: 5000 });
    await page.click("button:has-text('公网（异地 / 强制公共中继）')");
    await page.click("button:has-text('生成公网配对二维码')");
    const qr = page.locator(".pairing-display img.pairing-qr");
    await qr.waitFor({ timeout: 5000 });
    const src = await qr.getAttribute("src");
    if (!src?.startsWith("data:image/svg+xml;base64,")) throw new Error(`the QR is not an image from a data URL: ${src?.slice(0, 40)}`);
    if ((await page.locator(".pairing-display svg").count()) !== 0) throw new Error("SVG markup was put into the page");
    const payload = await page.locator(".pairing-display textarea.pair-payload").inputValue();
    const read = scan(src, home);
    if (read !== payload) throw new Error(`the QR reads ${read}, the payload is ${payload}`);
    const parsed = JSON.parse(payload);
    if (!parsed.urls.includes("https://relay.invalid/v1/room/test-room")) throw new Error(`urls ${parsed.urls}`);
    await page.waitForSelector(".pair-url:has-text('[公共中继] 已配置（点「复制中继地址」获取）')");
    await page.screenshot({ path: join(artifacts, "phone-pending.png"), fullPage: true });

    // The phone scans the code and sends its first signed request.
    const status = execFileSync(process.env.PALIMAR_PYTHON3 || "python3", [join(source, "tests", "companion", "phone.py"), "once", "--port", String(port), "--payload", payload]).toString().trim();
    if (status !== "200") throw new Error(`the phone's request answered ${status}`);
    await page.waitForSelector(".pairing-done h4:has-text('手机已配对登录')", { timeout: 6000 });
    await page.waitForSelector(".device-row .chip:has-text('已配对')");
    await page.waitForSelector(".pair-link:has-text('回环（USB 或中转）')");
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    if (stored.includes(parsed.secret)) throw new Error("the pairing secret reached the browser's storage");
    await page.screenshot({ path: join(artifacts, "phone-paired.png"), fullPage: true });
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the connect-phone dialog opens on the public route without LAN access and drops the pairing when closed", async (context, errors) => {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click("button[data-tip^='连接手机']");
    const dialog = page.locator(".modal.connect-phone");
    await dialog.waitFor({ timeout: 5000 });
    await dialog.locator("button.primary:has-text('公网（异地 / 强制公共中继）')").waitFor({ timeout: 5000 });
    await dialog.locator("img.pairing-qr").waitFor({ timeout: 5000 });
    const payload = await dialog.locator("textarea.pair-payload").inputValue();
    const secret = JSON.parse(payload).secret;
    await dialog.locator(".pair-url:has-text('[公共中继] https://relay.invalid/v1/room/test-room')").waitFor();
    await page.screenshot({ path: join(artifacts, "phone-dialog.png") });
    await dialog.locator("button:has-text('关闭')").click();
    await dialog.waitFor({ state: "detached", timeout: 3000 });
    const html = await page.content();
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    if (html.includes(secret) || stored.includes(secret)) throw new Error("the pairing outlived its dialog");
    if (errors.length) throw new Error(errors.join("; "));
  });
}
