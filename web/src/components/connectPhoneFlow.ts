// The connect-phone dialog's state: what it knows of the companion, and where the pairing
// stands. The dialog opens busy (it loads, then generates at once), so `busy` is part of
// the flow rather than of one handler.

import type { CompanionStatus, Device, PairingInfo, RemoteRelayStatus } from "../api/types";
import type { PairRoute } from "../lib/phonePairing";

export interface ConnectPhoneState {
  status: CompanionStatus | null;
  relay: RemoteRelayStatus | null;
  devices: Device[];
  route: PairRoute;
  /** Holds the device secret: kept in memory only, for as long as the dialog is open. */
  pairing: PairingInfo | null;
  busy: boolean;
  error: string;
}

export type ConnectPhoneEvent =
  | { type: "loaded"; status: CompanionStatus; relay: RemoteRelayStatus | null; devices: unknown }
  | { type: "generating"; route: PairRoute }
  | { type: "generated"; pairing: PairingInfo }
  | { type: "devices"; devices: unknown }
  | { type: "companion"; status: CompanionStatus }
  | { type: "relay"; relay: RemoteRelayStatus }
  /** A step that calls out first (start, open the LAN, reconnect): busy until it ends. */
  | { type: "working"; keepError?: boolean }
  | { type: "failed"; error: string }
  | { type: "generateFailed"; error: string }
  | { type: "idle" };

export const NOT_RUNNING = "手机伴侣没有运行：请先开启并启动伴侣。";
export const START_FAILED = "伴侣启动失败，请到「设置 → 手机配对」检查配置。";

export const initialConnectPhone: ConnectPhoneState = {
  status: null,
  relay: null,
  devices: [],
  route: "lan",
  pairing: null,
  busy: true,
  error: "",
};

const deviceList = (v: unknown): Device[] => (Array.isArray(v) ? (v as Device[]) : []);

export function connectPhoneReducer(state: ConnectPhoneState, event: ConnectPhoneEvent): ConnectPhoneState {
  switch (event.type) {
    case "loaded": {
      // The companion's own listening range picks the first code's route; a stopped
      // companion leaves nothing to generate.
      const route: PairRoute = event.status.lan ? "lan" : "public";
      const base = { ...state, status: event.status, relay: event.relay, devices: deviceList(event.devices), route };
      return event.status.running ? base : { ...base, busy: false, error: NOT_RUNNING };
    }
    case "generating":
      return { ...state, route: event.route, busy: true, error: "" };
    case "generated":
      return { ...state, pairing: event.pairing };
    case "devices":
      return { ...state, devices: deviceList(event.devices), busy: false };
    case "companion":
      return { ...state, status: event.status };
    case "relay":
      return { ...state, relay: event.relay };
    case "working":
      return { ...state, busy: true, error: event.keepError ? state.error : "" };
    case "failed":
      return { ...state, busy: false, error: event.error };
    case "generateFailed":
      // A code that could not be renewed must not stay on display as if it were current.
      return { ...state, pairing: null, busy: false, error: event.error };
    case "idle":
      return { ...state, busy: false };
  }
}
