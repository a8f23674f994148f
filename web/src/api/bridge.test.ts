import { describe, expect, it } from "vitest";
import { detectTransport, httpTransport, windowLabel } from "./bridge";
import { partly } from "../test/partly";

describe("loopback HTTP bridge", () => {
  it("posts the call with the token and label and unwraps the answer", async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const fake: typeof fetch = async (input, init = {}) => {
      const url = String(input);
      seen.push({ url, init });
      const answer = url.includes("get_snapshot") ? { ok: { projects: [] } } : { err: "项目不存在" };
      return new Response(JSON.stringify(answer), { status: url.includes("get_snapshot") ? 200 : 400 });
    };
    const t = httpTransport("tok", "widget", "http://h", fake);
    await expect(t.invoke("get_snapshot", {})).resolves.toEqual({ projects: [] });
    await expect(t.invoke("remove_project", { id: "x" })).rejects.toBe("项目不存在");
    expect(seen[0].url).toBe("http://h/__bridge/invoke/get_snapshot?label=widget");
    expect((seen[0].init.headers as Record<string, string>)["X-Palimar-Token"]).toBe("tok");
    expect(seen[1].init.body).toBe('{"id":"x"}');
  });

  it("turns transport failures into sentences", async () => {
    const down: typeof fetch = async () => {
      throw new TypeError("fetch failed");
    };
    await expect(httpTransport("t", "main", "", down).invoke("x", {})).rejects.toBe("无法连接本机服务");
    const html: typeof fetch = async () => new Response("<html>", { status: 500 });
    await expect(httpTransport("t", "main", "", html).invoke("x", {})).rejects.toBe("<html>");
  });

  it("picks the transport that is present", () => {
    const withToken = partly<Window>({ location: { search: "?token=abc", hash: "#widget", origin: "http://127.0.0.1:9" } });
    expect(detectTransport(withToken).kind).toBe("http");
    const webkit = partly<Window>({ location: { search: "", hash: "" }, webkit: { messageHandlers: { palimar: { postMessage: async () => ({ ok: 1 }) } } } });
    expect(detectTransport(webkit).kind).toBe("webkit");
    expect(detectTransport(partly<Window>({ location: { search: "", hash: "" } })).kind).toBe("none");
    expect(windowLabel({ hash: "#widget" })).toBe("widget");
    expect(windowLabel({ hash: "" })).toBe("main");
  });
});
