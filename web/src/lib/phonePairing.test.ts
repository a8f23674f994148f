import { describe, expect, it } from "vitest";
import type { Device, PairingInfo } from "../api/types";
import { describeLastPeer, deviceStatus, maskedPairingUrl, pairingRouteKind, pairingState, qrImageSource } from "./phonePairing";

const device = (over: Partial<Device>): Device => ({ id: "d1", name: "", paired: false, revoked: false, lastSeenAt: 0, expiresAt: 10_000, ...over });
const info: PairingInfo = { deviceId: "d1", deviceName: "", secret: "s", expiresAt: 10_000, urls: [], qrPayload: "{}", qrSvg: "<svg/>" };

describe("phone pairing helpers", () => {
  it("classifies links and masks the relay ones", () => {
    const cases: [string, string, string][] = [
      ["http://192.168.1.5:8789", "局域网", "http://192.168.1.5:8789"],
      ["http://172.32.0.1:8789", "自建中继", "已配置（点「复制中继地址」获取）"],
      ["http://100.100.1.2:8789", "组网", "http://100.100.1.2:8789"],
      ["http://100.128.0.1:8789", "自建中继", "已配置（点「复制中继地址」获取）"],
      ["https://relay.example/v1/room/abc", "公共中继", "已配置（点「复制中继地址」获取）"],
      ["HTTP://localhost:8789", "USB/本机", "HTTP://localhost:8789"],
    ];
    for (const [url, kind, shown] of cases) {
      expect(pairingRouteKind(url)).toBe(kind);
      expect(maskedPairingUrl(url)).toBe(shown);
    }
  });

  it("describes peers", () => {
    expect(describeLastPeer("")).toBe("未连接");
    expect(describeLastPeer("local")).toBe("回环（USB 或中转）");
    expect(describeLastPeer("10.1.2.3")).toBe("局域网 10.1.2.3");
    expect(describeLastPeer("172.32.0.1")).toBe("远程 172.32.0.1");
    expect(describeLastPeer("100.64.0.1")).toBe("组网 100.64.0.1");
  });

  it("labels devices and follows a pairing through the device list", () => {
    expect(deviceStatus(device({ paired: true, expiresAt: 5 }), 10).text).toBe("已过期");
    expect(deviceStatus(device({ paired: true }), 10).text).toBe("已配对");
    expect(deviceStatus(device({ revoked: true, paired: true }), 10).text).toBe("已吊销");
    expect(deviceStatus(device({}), 10).text).toBe("待扫码");
    expect(pairingState(null, [], 0)).toBe("none");
    expect(pairingState(info, [device({})], 5)).toBe("pending");
    expect(pairingState(info, [device({ paired: true })], 5)).toBe("paired");
    expect(pairingState(info, [], 5)).toBe("removed");
    expect(pairingState(info, [], 20_000)).toBe("expired");
  });

  it("turns the SVG into a data URL, never markup", () => {
    const src = qrImageSource('<svg xmlns="http://www.w3.org/2000/svg"><title>手机</title></svg>');
    expect(src.startsWith("data:image/svg+xml;base64,")).toBe(true);
    const bytes = Uint8Array.from(atob(src.split(",")[1]), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toContain("手机");
  });
});
