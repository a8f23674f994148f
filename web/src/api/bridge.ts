// The page's only way to the native side. Three ways in, the first present wins:
//  1. `window.__PALIMAR__`, the script the desktop shell and the test host place into
//     the page before its own (invoke, listen, emit, onDragDrop, openDialog,
//     convertFileSrc, openUrl);
//  2. the WebKit script message handler "palimar" alone, replying to every message
//     with the JSON text {ok: value} or {err: text}; events arrive through
//     `window.__PALIMAR_DELIVER__(event, payload)`;
//  3. the test host's loopback HTTP bridge, when the page URL carries ?token=.
// Failures reject with the native error text.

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
  /** Files dropped from other programs arrive only as the native drop event (the desktop window). */
  nativeFileDrops?: boolean;
}

// Built-in operations of the host, reached through the same channel under names no
// program command uses.
export const SHELL_OPEN_DIALOG = "plugin:dialog|open";
export const SHELL_OPEN_URL = "plugin:opener|open_url";
export const SHELL_EMIT = "plugin:event|emit";
export const SHELL_WINDOW_DRAWN = "plugin:window|drawn";
export const DRAG_DROP_EVENT = "palimar://drag-drop";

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
  window.__PALIMAR_DELIVER__ = (event: string, payload: unknown) =>
    events.dispatch(event, payload);
  const invoke = async (command: string, args: Record<string, unknown>) => {
    const reply = await handler.postMessage(JSON.stringify({ command, args }));
    return unwrap(typeof reply === "string" ? JSON.parse(reply) : reply);
  };
  return {
    kind: "webkit",
    invoke,
    listen: async (event, h) => events.add(event, h),
    emit: async (event, payload) => {
      await invoke(SHELL_EMIT, { event, payload: payload ?? null });
    },
    localFileUrl: (path) => "palimar-asset://localhost" + encodeURI(path),
    nativeFileDrops: true,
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
      let payload: unknown;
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
    localFileUrl: (path) => `${base}/__asset?token=${encodeURIComponent(token)}&path=${encodeURIComponent(path)}`,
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

// What the host puts on the page's window: the injected client (test host, desktop shell
// with injection), the web view's message handler, and the function it delivers events to.
declare global {
  interface Window {
    __PALIMAR__?: InjectedApi;
    __PALIMAR_DELIVER__?: (event: string, payload: unknown) => void;
    webkit?: { messageHandlers?: Record<string, WebkitHandler> };
  }
}

interface InjectedApi {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten> | Unlisten;
  emit(event: string, payload: unknown): Promise<unknown> | void;
  convertFileSrc?(path: string): string;
  nativeFileDrops?: boolean;
}

export function detectTransport(win: Window = window): Transport {
  const injected = win.__PALIMAR__;
  if (injected && typeof injected.invoke === "function") {
    return {
      kind: "injected",
      // The injected invoke already unwraps its envelope.
      invoke: (c, a) => injected.invoke(c, a),
      listen: async (e, h) => await injected.listen(e, h),
      emit: async (e, p) => {
        await injected.emit(e, p);
      },
      localFileUrl: (p) => (injected.convertFileSrc ? injected.convertFileSrc(p) : p),
      nativeFileDrops: injected.nativeFileDrops === true,
    };
  }
  const handler = win.webkit?.messageHandlers?.palimar;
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

/** Whether the window forwards files dropped from other programs as the native drop event. */
export function nativeFileDrops(): boolean {
  return transport().nativeFileDrops === true;
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>(SHELL_OPEN_DIALOG, { options: { ...options } });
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
