// The page's only way to the native side. Three hosts can carry it:
//  1. a host that injects `window.__PALIMAR__` with invoke/listen/emit itself;
//  2. the desktop shell's WebKit script message handler "palimar", which replies to
//     every message; the shell delivers events by calling `window.__palimarDispatch`;
//  3. the loopback HTTP bridge of the test host, used when the page URL carries ?token=.
// Every reply has the form {ok: value} or {err: text}; failures reject with the text.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface Transport {
  kind: "injected" | "webkit" | "http" | "none";
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
  localFileUrl(path: string): string;
}

// Built-in operations of the host, reached through the same channel under names no
// program command uses.
export const SHELL_OPEN_DIALOG = "shell:open_dialog";
export const SHELL_OPEN_URL = "shell:open_url";

type Reply = { ok?: unknown; err?: unknown };

function unwrap(reply: unknown): unknown {
  if (reply && typeof reply === "object") {
    const r = reply as Reply;
    if ("err" in r) throw typeof r.err === "string" ? r.err : JSON.stringify(r.err);
    if ("ok" in r) return r.ok ?? null;
  }
  return reply ?? null;
}

/** The window label the page runs in: the view follows the location hash. */
export function windowLabel(loc: { hash: string } = window.location): "main" | "widget" {
  return loc.hash.includes("widget") ? "widget" : "main";
}

class LocalEvents {
  private handlers = new Map<string, Set<EventHandler>>();
  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }
  dispatch(event: string, payload: unknown) {
    for (const h of [...(this.handlers.get(event) ?? [])]) {
      try {
        h(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
  has(event: string) {
    return (this.handlers.get(event)?.size ?? 0) > 0;
  }
}

interface WebkitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function webkitTransport(handler: WebkitHandler): Transport {
  const events = new LocalEvents();
  (window as unknown as Record<string, unknown>).__palimarDispatch = (event: string, payload: unknown) =>
    events.dispatch(event, payload);
  return {
    kind: "webkit",
    invoke: async (command, args) => unwrap(await handler.postMessage({ kind: "invoke", command, args })),
    listen: async (event, h) => events.add(event, h),
    emit: async (event, payload) => {
      unwrap(await handler.postMessage({ kind: "emit", event, payload }));
    },
    localFileUrl: (path) => "asset://localhost" + encodeURI(path).replace(/[?#]/g, encodeURIComponent),
  };
}

export function httpTransport(token: string, label: string, base = "", fetchImpl: typeof fetch = fetch): Transport {
  const events = new LocalEvents();
  let source: EventSource | null = null;
  const attached = new Set<string>();
  const headers = { "Content-Type": "application/json", "X-Palimar-Token": token };
  const q = `?label=${encodeURIComponent(label)}`;
  const post = async (path: string, body: unknown) => {
    let res: Response;
    try {
      res = await fetchImpl(`${base}${path}${q}`, { method: "POST", headers, body: JSON.stringify(body) });
    } catch {
      throw "无法连接本机服务";
    }
    const text = await res.text();
    let parsed: unknown;
    try {
      parsed = text ? JSON.parse(text) : null;
    } catch {
      throw text || `请求失败（HTTP ${res.status}）`;
    }
    if (!res.ok && !(parsed && typeof parsed === "object" && "err" in parsed)) throw `请求失败（HTTP ${res.status}）`;
    return unwrap(parsed);
  };
  const attach = (event: string) => {
    if (typeof EventSource === "undefined") return;
    if (!source) source = new EventSource(`${base}/__bridge/events?token=${encodeURIComponent(token)}`);
    if (attached.has(event)) return;
    attached.add(event);
    source.addEventListener(event, (e) => {
      const data = (e as MessageEvent).data;
      let payload: unknown = null;
      try {
        payload = data ? JSON.parse(data) : null;
      } catch {
        payload = data;
      }
      events.dispatch(event, payload);
    });
  };
  return {
    kind: "http",
    invoke: (command, args) => post(`/__bridge/invoke/${encodeURIComponent(command)}`, args),
    listen: async (event, h) => {
      attach(event);
      return events.add(event, h);
    },
    emit: async (event, payload) => {
      await post(`/__bridge/emit/${encodeURIComponent(event)}`, payload ?? null);
    },
    localFileUrl: (path) => `${base}/__bridge/asset?token=${encodeURIComponent(token)}&path=${encodeURIComponent(path)}`,
  };
}

function noTransport(): Transport {
  const events = new LocalEvents();
  return {
    kind: "none",
    invoke: async () => {
      throw "未连接到 Palimar 本机服务";
    },
    listen: async (event, h) => events.add(event, h),
    emit: async () => {},
    localFileUrl: (path) => path,
  };
}

interface InjectedApi {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten> | Unlisten;
  emit(event: string, payload: unknown): Promise<void> | void;
  localFileUrl?(path: string): string;
}

export function detectTransport(win: Window = window): Transport {
  const w = win as unknown as {
    __PALIMAR__?: InjectedApi;
    webkit?: { messageHandlers?: Record<string, WebkitHandler> };
  };
  const injected = w.__PALIMAR__;
  if (injected && typeof injected.invoke === "function") {
    return {
      kind: "injected",
      invoke: async (c, a) => unwrap(await injected.invoke(c, a)),
      listen: async (e, h) => await injected.listen(e, h),
      emit: async (e, p) => {
        await injected.emit(e, p);
      },
      localFileUrl: (p) => (injected.localFileUrl ? injected.localFileUrl(p) : p),
    };
  }
  const handler = w.webkit?.messageHandlers?.palimar;
  if (handler) return webkitTransport(handler);
  const token = new URLSearchParams(win.location.search).get("token");
  if (token) return httpTransport(token, windowLabel(win.location), win.location.origin);
  return noTransport();
}

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) current = detectTransport();
  return current;
}

/** Tests and hosts may put a transport in place before the first call. */
export function setTransport(t: Transport | null) {
  current = t;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return transport().listen(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload ?? null);
}

export function localFileUrl(path: string): string {
  return transport().localFileUrl(path);
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>(SHELL_OPEN_DIALOG, { ...options });
}

/** Turns any rejection into the sentence shown to the user. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const text = JSON.stringify(error);
    return text === undefined ? "未知错误" : text;
  } catch {
    return "未知错误";
  }
}
