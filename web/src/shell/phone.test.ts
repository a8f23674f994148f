import { describe, expect, it } from "vitest";
import { connectedDevice, describePeerLink, formatAgo, peerLinkKind } from "./phone";

describe("phone presence", () => {
  it.each([
    ["", "USB / 中继"],
    [" ::1 ", "USB / 中继"],
    ["192.168.1.4", "局域网"],
    ["172.16.0.1", "局域网"],
    ["172.31.9.9", "局域网"],
    ["172.32.0.5", "远程直连"],
    ["100.64.0.1", "组网"],
    ["100.127.0.1", "组网"],
    ["100.128.0.1", "远程直连"],
    ["8.8.8.8", "远程直连"],
  ])("peerLinkKind(%j) = %s", (a, kind) => expect(peerLinkKind(a)).toBe(kind));

  it("describes links", () => {
    expect(describePeerLink("")).toBe("未知链路");
    expect(describePeerLink("127.0.0.1")).toBe("回环（USB 数据线或中继隧道）");
    expect(describePeerLink("10.0.0.2")).toBe("局域网 · 10.0.0.2");
  });

  it("shows the most recent device seen within 35 s", () => {
    const now = 1_000_000;
    const d = (id: string, ago: number, extra = {}) => ({ id, name: id, paired: true, revoked: false, lastSeenAt: now - ago, ...extra });
    expect(connectedDevice([d("a", 34_000)], now)?.id).toBe("a");
    expect(connectedDevice([d("a", 35_000)], now)).toBeNull();
    expect(connectedDevice([d("a", 5_000), d("b", 1_000)], now)?.id).toBe("b");
    expect(connectedDevice([d("a", 1_000, { revoked: true }), d("b", 1_000, { paired: false })], now)).toBeNull();
  });

  it("formats ages", () => {
    expect(formatAgo(5_000, 10_000)).toBe("刚刚");
    expect(formatAgo(20_000, 10_000)).toBe("刚刚");
    expect(formatAgo(0, 30_000)).toBe("30 秒前");
    expect(formatAgo(0, 5 * 60_000)).toBe("5 分钟前");
  });
});
