import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CompanionStatus, PairingInfo, Snapshot } from "../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../test/fakeNative";
import { ConnectPhoneDialog } from "./ConnectPhoneDialog";
import { NOT_RUNNING } from "./connectPhoneFlow";

const companion = (extra: Partial<CompanionStatus> = {}): CompanionStatus => ({ running: true, lan: true, port: 8789, urls: [], ...extra });
const code = (n: number): PairingInfo => ({ deviceId: `d${n}`, deviceName: "手机", secret: "s", qrPayload: `payload-${n}`, qrSvg: "<svg/>", urls: ["http://192.168.1.2:8789"], expiresAt: 1 });

let native: FakeNative;
let status: CompanionStatus;
let codes: number;
beforeEach(() => {
  status = companion();
  codes = 0;
  native = installFakeNative({
    answers: {
      companion_status: () => status,
      remote_relay_status: () => ({ connected: false }),
      companion_devices: () => [],
      companion_pair_device: () => code(++codes),
      companion_restart: () => (status = companion()),
      update_config: (args) => args.config,
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const open = async () => {
  const onChanged = vi.fn(async () => {});
  const view = render(<ConnectPhoneDialog snapshot={{} as Snapshot} onClose={() => {}} onChanged={onChanged} notify={vi.fn()} />);
  await act(async () => {});
  return { ...view, onChanged };
};
const payload = () => (document.querySelector(".pair-payload") as HTMLTextAreaElement | null)?.value ?? null;

describe("ConnectPhoneDialog", () => {
  it("makes no pairing code once it was closed while the companion's status loaded", async () => {
    let answer!: (s: CompanionStatus) => void;
    native.answers.companion_status = () => new Promise((resolve) => (answer = resolve));
    const { unmount } = render(<ConnectPhoneDialog snapshot={{} as Snapshot} onClose={() => {}} onChanged={async () => {}} notify={vi.fn()} />);
    unmount();
    await act(async () => answer(companion()));
    expect(native.named("companion_pair_device")).toHaveLength(0);
  });

  it("says a stopped companion is not running, starts it on request and then shows a code on its route", async () => {
    status = companion({ running: false, lan: false });
    const { onChanged } = await open();
    expect(screen.getByText(NOT_RUNNING)).toBeTruthy();
    expect(native.named("companion_pair_device")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByText("启动手机伴侣")));
    expect(onChanged).toHaveBeenCalled();
    expect(native.named("companion_pair_device").map((c) => c.args.mode)).toEqual(["public"]);
    expect(payload()).toBe("payload-1");
    expect(screen.queryByText(NOT_RUNNING)).toBeNull();
  });

  it("drops the code on display when renewing it fails, and shows why", async () => {
    await open();
    expect(payload()).toBe("payload-1");
    native.answers.companion_pair_device = () => Promise.reject("公共中继未连接");
    await act(async () => fireEvent.click(screen.getByText("公网（异地 / 强制公共中继）")));
    expect(native.named("companion_pair_device").map((c) => c.args.mode)).toEqual(["lan", "public"]);
    expect(screen.getByText("公共中继未连接")).toBeTruthy();
    expect(payload()).toBeNull();
  });
});
