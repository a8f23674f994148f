import { eventStreamOpen, setMode } from "../harness.mjs";

// The main window in the dark theme and the widget view beside it, listening to events.
async function openDarkMainAndWidget(context, url) {
    const main = await context.newPage();
    await main.goto(url);
    await setMode(main, "dark");
    await main.reload();
    await main.waitForSelector(".app-shell", { timeout: 10000 });
    const widget = await context.newPage();
    const streaming = eventStreamOpen(widget);
    await widget.goto(`${url}#widget`);
    await widget.waitForSelector(".island-shell");
    await streaming;
  return { main, widget };
}

export default async function ({ check, url }) {
  await check("switching the theme in the main window recolours the widget view", async (context) => {
    const { main, widget } = await openDarkMainAndWidget(context, url);
    await main.click(".nav-item:has-text('设置')");
    await main.click(".settings-nav-item:has-text('通用与外观')");
    await main.click(".mode-toggle:has-text('浅色')");
    await widget.waitForFunction(() => document.documentElement.dataset.theme === "light", null, { timeout: 3000 });
    if (!(await widget.evaluate(() => document.body.classList.contains("widget-body")))) throw new Error("widget body class missing");
  });

  await check("a <select> of the page follows the theme's colour scheme, in the main window and the widget", async (context) => {
    const { main, widget } = await openDarkMainAndWidget(context, url);
    // What the browser draws a native control and its list with.
    const scheme = (page) =>
      page.evaluate(() => {
        const s = document.createElement("select");
        document.body.append(s);
        const value = getComputedStyle(s).colorScheme;
        s.remove();
        return value;
      });
    for (const page of [main, widget]) {
      const value = await scheme(page);
      if (value !== "dark") throw new Error(`dark theme: a select's color-scheme is ${value}`);
    }
    await main.click(".nav-item:has-text('设置')");
    await main.click(".settings-nav-item:has-text('通用与外观')");
    await main.click(".mode-toggle:has-text('浅色')");
    await widget.waitForFunction(() => document.documentElement.dataset.theme === "light", null, { timeout: 3000 });
    for (const page of [main, widget]) {
      const value = await scheme(page);
      if (value !== "light") throw new Error(`light theme: a select's color-scheme is ${value}`);
    }
  });
}
