// The native side as the page's unit tests see it: every call is recorded, answers
// come from a table of handlers, and events reach the page's listeners when the test
// fires them. A command without a handler is refused the way the program refuses a
// command whose subsystem is not built.

import { setTransport, type EventHandler, type Transport } from "../api/bridge";

export type Args = Record<string, unknown>;
export type Answer = (args: Args) => unknown;

export interface Call {
  command: string;
  args: Args;
}

export interface FakeNative {
  /** Every call in order, as the page sent it. */
  readonly calls: Call[];
  /** Handlers by command name; a test may replace them at any time. */
  readonly answers: Record<string, Answer>;
  /** What the page emitted through the shell. */
  readonly emitted: { event: string; payload: unknown }[];
  named(command: string): Call[];
  /** Delivers an event to every listener the page has for it. */
  fire(event: string, payload?: unknown): void;
  listening(event: string): boolean;
}

export interface FakeNativeOptions {
  answers?: Record<string, Answer>;
  /** The answer of a command without a handler; by default the not-ready refusal. */
  otherwise?: (command: string, args: Args) => unknown;
  /** The desktop window: files dropped from other programs come as the native drop event. */
  nativeFileDrops?: boolean;
}

/** Puts a fresh fake in place of the native side; `removeFakeNative` takes it away. */
export function installFakeNative(options: FakeNativeOptions = {}): FakeNative {
  const calls: Call[] = [];
  const emitted: { event: string; payload: unknown }[] = [];
  const answers: Record<string, Answer> = { ...options.answers };
  const listeners = new Map<string, Set<EventHandler>>();
  const otherwise =
    options.otherwise ??
    ((command: string) => {
      throw `该功能尚未就绪：${command}`;
    });
  const transport: Transport = {
    kind: "injected",
    invoke: async (command, args) => {
      calls.push({ command, args });
      const answer = answers[command];
      return answer ? answer(args) : otherwise(command, args);
    },
    listen: async (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    emit: async (event, payload) => {
      emitted.push({ event, payload });
    },
    localFileUrl: (path) => path,
    nativeFileDrops: options.nativeFileDrops === true,
  };
  setTransport(transport);
  return {
    calls,
    answers,
    emitted,
    named: (command) => calls.filter((c) => c.command === command),
    fire: (event, payload = null) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
  };
}

export function removeFakeNative() {
  setTransport(null);
}
