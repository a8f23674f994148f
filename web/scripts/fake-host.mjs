// A stand-in for the test host while developing the page: serves dist/ and answers
// the loopback bridge from a canned snapshot. Not part of the product.
//   node scripts/fake-host.mjs [port]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";

const port = Number(process.argv[2] ?? 4599);
const dist = new URL("../dist/", import.meta.url).pathname;
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".woff2": "font/woff2" };
const now = Date.now();
const iso = (minsAgo) => new Date(now - minsAgo * 60000).toISOString();
const home = "/home/dev";

const projects = [
  { id: "p1", name: "palimar", alias: "", note: "桌面工作台", path: `${home}/code/palimar`, isGit: true, dirty: true, branch: "main", currentVersion: "v0.13.6", guardInstalled: true, guardState: "installed", entryCount: 42, tokens: 1284000, tokenSessions: 12, lastSummary: "把快照刷新合并为一次加载，并补齐总览页的拖动排序", lastAgent: "Claude Code", lastAgentId: "claude-code", injected: [{ agentId: "claude-code", agentName: "Claude Code", file: `${home}/code/palimar/CLAUDE.md`, injected: true, exists: true, outdated: false }, { agentId: "codex", agentName: "Codex", file: `${home}/code/palimar/AGENTS.md`, injected: false, exists: true, outdated: true }], remote: "https://github.com/example/palimar.git", briefExists: true, agents: ["claude-code", "codex"], executorAgent: "claude-code" },
  { id: "p2", name: "web-shop", alias: "商城前端", note: "", path: `${home}/work/web-shop`, isGit: true, dirty: false, branch: "dev", currentVersion: "a1b2c3d", guardInstalled: false, guardState: "missing", entryCount: 7, tokens: 0, lastSummary: "", lastAgent: "", injected: [], remote: "", agents: [] },
  { id: "p3", name: "notes", alias: "", note: "", path: `${home}/docs/notes`, isGit: false, guardInstalled: false, guardState: "missing", entryCount: 3, tokens: 5400, tokenSessions: 1, lastSummary: "整理周报", lastAgent: "Codex", lastAgentId: "codex", injected: [], containerWarning: "该目录包含 4 个独立项目，记账与注入已暂停", containerBlocked: true },
];
const entries = [
  { id: "e1", kind: "agent_record", timestamp: iso(300), project: "palimar", agent: "Claude Code", summary: "完成命令客户端与类型表", versionTag: "v0.13.5" },
  { id: "e2", kind: "quick_note", timestamp: iso(120), project: "", agent: "", summary: "周五前发版" },
  { id: "e3", kind: "security_event", timestamp: iso(45), project: "web-shop", agent: "Codex", summary: "拦截了一次包含密钥的提交" },
  { id: "e4", kind: "agent_record", timestamp: iso(5), project: "palimar", agent: "Claude Code", summary: "把快照刷新合并为一次加载，并补齐总览页的拖动排序", versionTag: "v0.13.6" },
  { id: "e5", kind: "quick_note", timestamp: iso(2), project: "", summary: "登录页在窄屏下按钮被遮住，截图见附件", attachments: [{ name: "login.png", path: `${home}/.ostrand/attachments/login.png`, kind: "image", size: 48213 }] },
  { id: "e6", kind: "quick_note", timestamp: iso(600), project: "", summary: "已经处理的想法" },
  { id: "e7", kind: "note_update", timestamp: iso(500), todoId: "e6", status: "done" },
];
const snapshot = {
  projects, agents: [{ id: "claude-code", name: "Claude Code", installed: true }, { id: "codex", name: "Codex", installed: true }, { id: "opencode", name: "OpenCode", installed: false }],
  entries, proposals: [], todos: [{ id: "t1", content: "补上浅色主题的对话框阴影", project: "palimar", status: "doing" }, { id: "t2", content: "首页加载慢", project: "商城前端", status: "open" }],
  stats: { totalProjects: 3, totalEntries: 52, entriesLast7d: 18, pendingProposals: 2, todayMinutes: 135 },
  config: {}, ledgerPath: `${home}/.ostrand/ledger.jsonl`,
  usage: [{ projectId: "p1", project: "palimar", totalTokens: 2310000, calls: 88, inputTokens: 2000000, outputTokens: 310000, agents: [{ agent: "claude-code", tokens: 2000000 }] }],
  timing: [{ projectId: "p1", project: "palimar", todayMinutes: 135, sessionMinutes: 900, sessionCount: 6 }, { projectId: "p2", project: "web-shop", ledgerMinutes: 40 }],
};
const answers = {
  get_snapshot: () => snapshot,
  get_app_info: () => ({ version: "0.13.6" }),
  companion_devices: () => [],
  get_project_brief: () => "优先修复移动端布局",
  set_widget_expanded: () => null,
  set_widget_height: () => null,
  show_main: () => null,
};
const clients = new Set();
createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname.startsWith("/__bridge/invoke/")) {
    const cmd = decodeURIComponent(url.pathname.slice("/__bridge/invoke/".length));
    let body = "";
    for await (const c of req) body += c;
    const f = answers[cmd];
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify(f ? { ok: f(JSON.parse(body || "{}")) } : { err: `该功能尚未就绪：${cmd}` }));
    return;
  }
  if (url.pathname === "/__bridge/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    res.write(": hi\n\n");
    clients.add(res);
    req.on("close", () => clients.delete(res));
    return;
  }
  if (url.pathname.startsWith("/__bridge/emit/")) {
    const ev = decodeURIComponent(url.pathname.slice("/__bridge/emit/".length));
    let body = "";
    for await (const c of req) body += c;
    for (const c of clients) c.write(`event: ${ev}\ndata: ${body || "null"}\n\n`);
    res.end('{"ok":null}');
    return;
  }
  const path = url.pathname === "/" || !extname(url.pathname) ? "/index.html" : url.pathname;
  try {
    const data = await readFile(join(dist, path));
    res.setHeader("Content-Type", types[extname(path)] ?? "application/octet-stream");
    res.end(data);
  } catch {
    res.setHeader("Content-Type", types[".html"]);
    res.end(await readFile(join(dist, "index.html")));
  }
}).listen(port, "127.0.0.1", () => console.log(`fake host on http://127.0.0.1:${port}/?token=dev`));
