import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { localStamp, makeGitRepo } from "../harness.mjs";

// Every figure of the usage page follows the chosen range: a home whose agents worked
// today, ten days ago and twenty days ago, each range read off the page.

const DAY = 86400000;
const ago = (days, minutes = 0) => new Date(Date.now() - days * DAY + minutes * 60000);

function makeRepo(dir, home) {
  makeGitRepo(home, dir, "package.json");
  return dir;
}

// A Claude Code log written now whose usage lines are dated: the file is fresh, the old
// line's tokens are not.
function claudeLog(home, id, cwd, turns) {
  const dir = join(home, ".claude", "projects", id);
  mkdirSync(dir, { recursive: true });
  const lines = [{ type: "user", cwd, timestamp: turns[0].at.toISOString(), message: { role: "user", content: "Fix the cart" } }];
  turns.forEach((t, i) =>
    lines.push({
      type: "assistant",
      cwd,
      timestamp: t.at.toISOString(),
      message: { id: `msg_${id}_${i}`, role: "assistant", content: [{ type: "text", text: "Done." }], usage: { input_tokens: t.tokens, output_tokens: 0 } },
    }),
  );
  writeFileSync(join(dir, `${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
}

// A Codex session of the index form whose only token report is ten days old.
function codexSession(home, id, cwd, at, tokens) {
  const codex = join(home, ".codex");
  const day = join(codex, "sessions", ...at.toISOString().slice(0, 10).split("-"));
  mkdirSync(day, { recursive: true });
  const stamp = at.toISOString();
  const lines = [
    { timestamp: stamp, type: "session_meta", payload: { id, timestamp: stamp, cwd, originator: "codex_exec", cli_version: "0.169.0" } },
    { timestamp: stamp, type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: "Port the old API" }] } },
    { timestamp: stamp, type: "token_usage_record", payload: { thread_id: id, thread_token_usage: { input_tokens: tokens - 1000, output_tokens: 1000, total_tokens: tokens } } },
  ];
  writeFileSync(join(day, `rollout-${stamp.slice(0, 19).replace(/:/g, "-")}-${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  appendFileSync(join(codex, "session_index.jsonl"), JSON.stringify({ id, thread_name: "Port the old API", updated_at: localStamp(at) }) + "\n");
}

function ledger(dataDir, id, project, at) {
  appendFileSync(join(dataDir, "ledger.jsonl"), JSON.stringify({ id, kind: "agent_record", timestamp: localStamp(at), project, agent: "codex", summary: `${project} work` }) + "\n");
}

function gatewayCall(dataDir, n, at, tokens) {
  const call = { schemaVersion: 1, callId: `g${n}`, timestamp: localStamp(at), project: "fresh", agent: "Codex", provider: "openai", model: "gpt-x", inputTokens: tokens, outputTokens: 0, totalTokens: tokens, observed: true, status: 200 };
  appendFileSync(join(dataDir, "llm-calls.jsonl"), JSON.stringify(call) + "\n");
}

// What the page shows, in the terms the expectations below are written in.
const readFigures = (page) =>
  page.evaluate(() => {
    const text = (el) => (el?.textContent ?? "").trim();
    const figure = (label) => text([...document.querySelectorAll(".usage-figure")].find((f) => text(f.querySelector(".stat-label")).includes(label))?.querySelector(".stat-value"));
    const rank = {};
    for (const row of document.querySelectorAll(".usage-ranking .rank-row")) rank[text(row.querySelector(".rank-name"))] = text(row.querySelector(".rank-value"));
    const cards = {};
    for (const card of document.querySelectorAll(".usage-card")) cards[card.dataset.project] = text(card.querySelector(".panel-head .chip"));
    const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : 1)));
    return {
      local: figure("本地会话"),
      work: figure("项目处理时间"),
      rank: sorted(rank),
      cards: sorted(cards),
      calls: text(document.querySelector(".usage-calls .usage-head")).replace(/\s*(展开|收起)明细$/, ""),
    };
  });

export default async function ({ check, url, home, dataDir, artifacts, addProject, bridge }) {
  await check("each range's tokens, local sessions, working time and calls follow the range", async (context, errors) => {
    const fresh = makeRepo(join(home, "work", "fresh"), home);
    const stale = makeRepo(join(home, "work", "stale"), home);
    await addProject(fresh);
    await addProject(stale);
    claudeLog(home, "s-fresh", fresh, [
      { at: ago(20), tokens: 50000 },
      { at: ago(0), tokens: 3000 },
    ]);
    codexSession(home, "t-stale", stale, ago(10), 422000);
    // Today's stamps run forward from now, so no run near midnight puts one on yesterday.
    ledger(dataDir, "e1", "fresh", ago(0));
    ledger(dataDir, "e2", "fresh", ago(0, 3));
    ledger(dataDir, "e3", "stale", ago(10));
    ledger(dataDir, "e4", "stale", ago(10, 5));
    gatewayCall(dataDir, 1, ago(20), 800);
    gatewayCall(dataDir, 2, ago(0), 1200);
    await bridge("/__bridge/invoke/scan_agent_sessions", { fresh: true });

    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 10000 });
    await page.click(".nav-item:has-text('用量与耗时')");
    await page.waitForSelector(".usage-ranking .rank-row:has-text('stale')", { timeout: 10000 });

    const recent = {
      local: "3.0k",
      work: "4 分钟",
      rank: { fresh: "4.2k混合", stale: "—" },
      cards: { fresh: "4.2k tok", stale: "— tok" },
      calls: "最近 1 次请求，默认折叠",
    };
    const month = {
      local: "475k",
      work: "10 分钟",
      rank: { fresh: "55k混合", stale: "422k原生" },
      cards: { fresh: "55k tok", stale: "422k tok" },
      calls: "最近 2 次请求，默认折叠",
    };
    const ranges = [
      ["今天", recent],
      ["7 天", recent],
      ["30 天", month],
      ["90 天", month],
      ["全部", month],
      ["今天", recent],
    ];
    for (const [label, want] of ranges) {
      await page.click(`.usage-filters .seg button:text-is('${label}')`);
      let seen;
      const end = Date.now() + 10000;
      while (Date.now() < end) {
        seen = await readFigures(page);
        if (JSON.stringify(seen) === JSON.stringify(want)) break;
        await page.waitForTimeout(100);
      }
      if (JSON.stringify(seen) !== JSON.stringify(want)) throw new Error(`${label}: ${JSON.stringify(seen)} (want ${JSON.stringify(want)})`);
    }
    await page.screenshot({ path: join(artifacts, "usage-ranges.png"), fullPage: true });
    if (errors.length) throw new Error(errors.join("; "));
  });
}
