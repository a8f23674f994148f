/// <reference types="node" />
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import ts from "typescript";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { errorText } from "./bridge";
import { api } from "./native";

// The command list the build writes from the program's own command table.
interface CommandArg {
  key: string;
  kind: string;
  record: string;
  optional: boolean;
}
interface Command {
  name: string;
  args: CommandArg[];
  answerRecord: string;
  mode: string;
  mainWindowOnly: boolean;
}
// Run alone (npm test in web/), the list of the default build folder is taken.
const defaultList = resolve(process.cwd(), "..", "build", "generated", "commands.json");
const listPath = process.env.PALIMAR_COMMANDS_JSON || defaultList;
const commands: Command[] = existsSync(listPath) ? JSON.parse(readFileSync(listPath, "utf8")).commands : [];
const byName = new Map(commands.map((c) => [c.name, c]));

// The methods that hand the caller's own object to their command.
const passThrough = new Set(["sendSessionMessage", "getSessionModels", "setSessionModel"]);

type AnyFn = (...args: never[]) => Promise<unknown>;
// The methods that reach the host's own built-ins, not a command of the table.
const builtIns = new Set(["openUrl", "windowDrawn"]);
const methods: [string, AnyFn][] = Object.entries(api).filter(([name]) => !builtIns.has(name));
const sentinels = Array.from({ length: 8 }, (_, i) => `arg${i}`);

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({ otherwise: () => null });
});
afterEach(removeFakeNative);

async function sent(name: string, fn: AnyFn, args: unknown[]) {
  native.calls.length = 0;
  await Reflect.apply(fn, undefined, args);
  expect(native.calls, name).toHaveLength(1);
  return native.calls[0];
}

// Without the list none of the checks below can run: each of them fails, none passes or skips quietly.
function expectCommandList() {
  const hint = "build it with `cmake --build build --target command_list_json`, or point PALIMAR_COMMANDS_JSON at one";
  expect(existsSync(listPath), `${listPath} is missing: ${hint}`).toBe(true);
  expect(commands.length, `no commands in ${listPath}`).toBeGreaterThan(0);
}

describe("NativeApi against the program's command table", () => {
  beforeEach(expectCommandList);

  it("has the command list the build writes", expectCommandList);

  it("every method sends a command of the table, and no two send the same", async () => {
    const seen = new Map<string, string>();
    for (const [name, fn] of methods) {
      const call = await sent(name, fn, passThrough.has(name) ? [{}] : sentinels);
      expect.soft(byName.has(call.command), `${name} sends ${call.command}, which the table lacks`).toBe(true);
      expect.soft(seen.get(call.command), `${name} and ${seen.get(call.command)} both send ${call.command}`).toBeUndefined();
      seen.set(call.command, name);
    }
  });

  it("each method sends exactly its command's keys, in order, each from its own parameter", async () => {
    for (const [name, fn] of methods) {
      if (passThrough.has(name)) continue;
      const call = await sent(name, fn, sentinels);
      const keys = byName.get(call.command)?.args.map((a) => a.key) ?? [];
      expect.soft(Object.keys(call.args), `${name} → ${call.command}`).toEqual(keys);
      keys.forEach((key, i) => expect.soft(call.args[key], `${name}: ${key}`).toBe(sentinels[i]));
    }
  });

  it("what a method sends on its own (defaults, explicit nulls) fits the argument's kind", async () => {
    const fits: Record<string, (v: unknown) => boolean> = {
      text: (v) => typeof v === "string",
      boolean: (v) => typeof v === "boolean",
      count: (v) => Number.isInteger(v) && (v as number) >= 0,
      "small count": (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xffffffff,
      port: (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 65535,
      integer: (v) => Number.isInteger(v),
      number: (v) => typeof v === "number",
      "text list": (v) => Array.isArray(v) && v.every((x) => typeof x === "string"),
    };
    for (const [name, fn] of methods) {
      if (passThrough.has(name)) continue;
      const call = await sent(name, fn, []);
      const args = new Map((byName.get(call.command)?.args ?? []).map((a) => [a.key, a]));
      for (const [key, value] of Object.entries(call.args)) {
        const arg = args.get(key);
        if (value === null) expect.soft(arg?.optional, `${name} sends null for ${key}, which is not optional`).toBe(true);
        else expect.soft(fits[arg?.kind ?? ""]?.(value), `${name} sends ${JSON.stringify(value)} for ${key} (${arg?.kind})`).toBe(true);
      }
    }
  });

  it("the methods that take the caller's object pass it on unchanged", async () => {
    for (const name of passThrough) {
      const fn: AnyFn = api[name as keyof typeof api];
      const probe = await sent(name, fn, [{}]);
      const args = Object.fromEntries((byName.get(probe.command)?.args ?? []).map((a) => [a.key, `v:${a.key}`]));
      const call = await sent(name, fn, [args]);
      expect(call.args).toBe(args);
    }
  });

  it("every record a command reads or answers is a type the page's types.ts exports", () => {
    const source = ts.createSourceFile("types.ts", readFileSync(resolve(__dirname, "types.ts"), "utf8"), ts.ScriptTarget.Latest);
    const exported = new Set(
      source.statements
        .filter((s) => (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) && s.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword))
        .map((s) => (s as ts.InterfaceDeclaration | ts.TypeAliasDeclaration).name.text),
    );
    for (const c of commands) {
      for (const record of [c.answerRecord, ...c.args.map((a) => a.record)].filter(Boolean))
        expect.soft(exported.has(record), `${c.name} names ${record}, which types.ts does not export`).toBe(true);
    }
  });
});

describe("NativeApi", () => {
  it("fills defaults and leaves out absent keys", async () => {
    await api.companionPairDevice();
    await api.companionRotateDevice("d1");
    await api.updateTodo("t1", "done");
    await api.searchProjectFiles("abc");
    await api.searchProjectFiles("abc", 60);
    await api.scanSessions();
    await api.setProjectExecutor("p1", null);
    await api.assistantSetKey(null);
    await api.snapshot();
    await api.openUrl("https://example.org");
    await api.windowDrawn();
    expect(native.calls).toEqual([
      { command: "companion_pair_device", args: { name: null, scopes: null, mode: null } },
      { command: "companion_rotate_device", args: { id: "d1", mode: null } },
      { command: "update_todo", args: { id: "t1", status: "done" } },
      { command: "search_project_files", args: { query: "abc", limit: 80 } },
      { command: "search_project_files", args: { query: "abc", limit: 60 } },
      { command: "scan_agent_sessions", args: { fresh: false } },
      { command: "set_project_executor", args: { projectId: "p1", agentId: null } },
      { command: "assistant_set_key", args: { key: null } },
      { command: "get_snapshot", args: {} },
      { command: "plugin:opener|open_url", args: { url: "https://example.org" } },
      { command: "plugin:window|drawn", args: {} },
    ]);
  });
});

describe("errorText", () => {
  it.each([
    ["a native sentence", "项目不存在", "项目不存在"],
    ["an error object", new Error("boom"), "boom"],
    ["a plain object", { code: 7 }, '{"code":7}'],
    ["undefined", undefined, "未知错误"],
  ])("of %s", (_label, value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it("of an object that contains itself", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(errorText(loop)).toBe("未知错误");
  });
});
