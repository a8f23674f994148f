import { describe, expect, it } from "vitest";
import type { PairingInfo } from "../../api/types";
import { initialPhoneFlow, phoneFlowReducer, type PhoneFlow, type PhoneFlowEvent } from "./phoneFlow";

const code = (deviceId: string): PairingInfo => ({ deviceId, deviceName: "手机", secret: "s", qrPayload: "p", qrSvg: "<svg/>", urls: [], expiresAt: 1 });
const showing: PhoneFlow = { route: "lan", pairing: code("d1") };

describe("phoneFlowReducer", () => {
  it.each<[string, PhoneFlow, PhoneFlowEvent, PhoneFlow]>([
    ["a chosen route is kept for the next code", initialPhoneFlow, { type: "route", route: "public" }, { route: "public", pairing: null }],
    ["a new code replaces the one on display", showing, { type: "generated", pairing: code("d2") }, { route: "lan", pairing: code("d2") }],
    ["dismissing hides the code", showing, { type: "dismissed" }, { route: "lan", pairing: null }],
    ["removing the shown code's device hides it", showing, { type: "deviceRemoved", deviceId: "d1" }, { route: "lan", pairing: null }],
    ["removing another device keeps the code", showing, { type: "deviceRemoved", deviceId: "d9" }, showing],
  ])("%s", (_label, before, event, after) => {
    expect(phoneFlowReducer(before, event)).toEqual(after);
  });

  it("hands back the same state when nothing changes, so the section does not redraw", () => {
    expect(phoneFlowReducer(showing, { type: "route", route: "lan" })).toBe(showing);
    expect(phoneFlowReducer(initialPhoneFlow, { type: "dismissed" })).toBe(initialPhoneFlow);
  });
});
