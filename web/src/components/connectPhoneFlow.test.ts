import { describe, expect, it } from "vitest";
import type { CompanionStatus, Device, PairingInfo } from "../api/types";
import { connectPhoneReducer, initialConnectPhone, NOT_RUNNING, type ConnectPhoneEvent, type ConnectPhoneState } from "./connectPhoneFlow";

const companion = (extra: Partial<CompanionStatus>): CompanionStatus => ({ running: true, lan: true, port: 8789, urls: [], ...extra });
const pairing: PairingInfo = { deviceId: "d1", deviceName: "手机", secret: "s", qrPayload: "secret", qrSvg: "<svg/>", urls: ["http://192.168.1.2:8789"], expiresAt: 1 };
const device: Device = { id: "d1", name: "手机", paired: false, revoked: false, lastSeenAt: 0 };
const shown: ConnectPhoneState = { ...initialConnectPhone, status: companion({}), pairing, busy: false };
const failedShown: ConnectPhoneState = { ...shown, error: "中继不可用" };

describe("connectPhoneReducer", () => {
  it.each<[string, ConnectPhoneState, ConnectPhoneEvent, Partial<ConnectPhoneState>]>([
    ["a LAN companion opens on the LAN route, still busy for the first code", initialConnectPhone, { type: "loaded", status: companion({}), relay: null, devices: [] }, { route: "lan", busy: true, error: "" }],
    ["a loopback-only companion opens on the public route", initialConnectPhone, { type: "loaded", status: companion({ lan: false }), relay: null, devices: [] }, { route: "public", busy: true }],
    ["a stopped companion ends the wait and says so", initialConnectPhone, { type: "loaded", status: companion({ running: false }), relay: null, devices: [] }, { busy: false, error: NOT_RUNNING }],
    ["a device answer that is not a list counts as none", initialConnectPhone, { type: "loaded", status: companion({}), relay: null, devices: { error: 1 } }, { devices: [] }],
    ["a failed load ends the wait with its sentence", initialConnectPhone, { type: "failed", error: "伴侣未响应" }, { busy: false, error: "伴侣未响应" }],
    ["generating switches the route and clears the last error", failedShown, { type: "generating", route: "public" }, { route: "public", busy: true, error: "", pairing }],
    ["a failed generation drops the old code", shown, { type: "generateFailed", error: "公共中继未连接" }, { pairing: null, busy: false, error: "公共中继未连接" }],
    ["the device list after a code ends the wait", { ...shown, busy: true }, { type: "devices", devices: [device] }, { busy: false, devices: [device] }],
    ["starting or opening the LAN clears the error", failedShown, { type: "working" }, { busy: true, error: "" }],
    ["reconnecting the relay keeps the error on display meanwhile", failedShown, { type: "working", keepError: true }, { busy: true, error: "中继不可用" }],
    ["a step that ends without a code only drops busy", { ...failedShown, busy: true }, { type: "idle" }, { busy: false, error: "中继不可用", pairing }],
  ])("%s", (_label, before, event, expected) => {
    const after = connectPhoneReducer(before, event);
    expect(after).toMatchObject(expected);
    expect(before).not.toBe(after);
  });

  it("keeps the shown code through a new status of the companion or the relay", () => {
    const a = connectPhoneReducer(shown, { type: "companion", status: companion({ lan: false }) });
    const b = connectPhoneReducer(a, { type: "relay", relay: { connected: true, url: "https://relay.example/v1/room/x" } });
    expect(b.pairing).toBe(pairing);
    expect(b.route).toBe("lan");
    expect(b.status?.lan).toBe(false);
  });
});
