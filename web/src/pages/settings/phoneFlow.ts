// The phone section's pairing flow: which route the next code takes, and the code on
// display. The code holds the device secret, so it lives here (in memory) and nowhere else.

import type { PairingInfo } from "../../api/types";
import type { PairRoute } from "../../lib/phonePairing";

export interface PhoneFlow {
  route: PairRoute;
  pairing: PairingInfo | null;
}

export type PhoneFlowEvent =
  | { type: "route"; route: PairRoute }
  | { type: "generated"; pairing: PairingInfo }
  | { type: "dismissed" }
  | { type: "deviceRemoved"; deviceId: string };

export const initialPhoneFlow: PhoneFlow = { route: "lan", pairing: null };

export function phoneFlowReducer(state: PhoneFlow, event: PhoneFlowEvent): PhoneFlow {
  switch (event.type) {
    case "route":
      return state.route === event.route ? state : { ...state, route: event.route };
    case "generated":
      return { ...state, pairing: event.pairing };
    case "dismissed":
      return state.pairing ? { ...state, pairing: null } : state;
    case "deviceRemoved":
      // The code of a removed device can no longer log in: showing it would mislead.
      return state.pairing?.deviceId === event.deviceId ? { ...state, pairing: null } : state;
  }
}
