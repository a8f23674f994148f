import { describe, expect, it } from "vitest";
import { detectTransport, httpTransport, windowLabel } from "./bridge";

describe("loopback HTTP bridge", () => {
  it("posts the call with the token and label and unwraps the answer", async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const fake = (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      const answer = url.includes("get_snapshot") ? { ok: { projects: [] } } : { err: "项目不存在" };
      return new Response(JSON.stringify(answer), { status: url.includes("get_snapshot") ? 200 : 400 });
    }) as unknown as typeof fetch;
    const t = httpTransport("tok", "widget", "http://h", fake);
    await expect(t.invoke("get_snapshot", {})).resolves.toEqual({ projects: [] });
    await expect(t.invoke("remove_project", { id: "x" })).rejects.toBe("项目不存在");
    expect(seen[0].url).toBe("http://h/__bridge/invoke/get_snapshot?label=widget");
    expect((seen[0].init.headers as Record<string, string>)["X-Palimar-Token"]).toBe("tok");
    expect(seen[1].init.body).toBe('{"id":"x"}');
  });

  it("turns transport failures into sentences", async () => {
    const down = (async () => {
      throw new TypeError("fetch failed");
    }) as unknown as typeof fetch;
    await expect(httpTransport("t", "main", "", down).invoke("x", {})).rejects.toBe("无法连接本机服务");
    const html = (async () => new Response("<html>", { status: 500 })) as unknown as typeof fetch;
    await expect(httpTransport("t", "main", "", html).invoke("x", {})).rejects.toBe("<html>");
  });

  it("picks the transport that is present", () => {
    const withToken = { location: { search: "?token=abc", hash: "#widget", origin: "http://127.0.0.1:9" } } as unknown as Window;
    expect(detectTransport(withToken).kind).toBe("http");
    const webkit = { location: { search: "", hash: "" }, webkit: { messageHandlers: { palimar: { postMessage: async () => ({ ok: 1 }) } } } } as unknown as Window;
    expect(detectTransport(webkit).kind).toBe("webkit");
    expect(detectTransport({ location: { search: "", hash: "" } } as unknown as Window).kind).toBe("none");
    expect(windowLabel({ hash: "#widget" })).toBe("widget");
    expect(windowLabel({ hash: "" })).toBe("main");
  });
});
