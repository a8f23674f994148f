import { useCallback, useEffect, useReducer, useRef } from "react";
import { errorText } from "../api/bridge";
import { api } from "../api/native";
import type { CompanionStatus, Device, Snapshot } from "../api/types";
import { copyText } from "../lib/copy";
import { pairingRouteKind, qrImageSource, type PairRoute } from "../lib/phonePairing";
import { connectPhoneReducer, initialConnectPhone, START_FAILED } from "./connectPhoneFlow";
import type { Notify } from "./ToastStack";
import { Modal } from "./Modal";
import "../styles/phone.css";

export interface ConnectPhoneDialogProps {
  snapshot: Snapshot;
  onClose: () => void;
  onChanged: () => Promise<void>;
  notify: Notify;
}

// The pairing it shows holds the device secret: it lives in this component's state only and
// goes with it when the dialog closes.
export function ConnectPhoneDialog({ snapshot, onClose, onChanged, notify }: ConnectPhoneDialogProps) {
  const [flow, dispatch] = useReducer(connectPhoneReducer, initialConnectPhone);
  const { status, relay, devices, route, pairing, busy, error } = flow;
  // A closed dialog starts nothing more: a code generated after it closed would make a
  // device secret nobody sees.
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const generate = useCallback(async (r: PairRoute) => {
    dispatch({ type: "generating", route: r });
    try {
      const info = await api.companionPairDevice(null, null, r);
      if (!live.current) return;
      dispatch({ type: "generated", pairing: info });
      dispatch({ type: "devices", devices: await api.companionDevices().catch(() => [] as Device[]) });
    } catch (e) {
      dispatch({ type: "generateFailed", error: errorText(e) });
    }
  }, []);

  useEffect(() => {
    void (async () => {
      let s: CompanionStatus;
      try {
        const [st, rr, list] = await Promise.all([
          api.companionStatus(),
          api.remoteRelayStatus().catch(() => null),
          api.companionDevices().catch(() => [] as Device[]),
        ]);
        s = st;
        if (!live.current) return;
        dispatch({ type: "loaded", status: st, relay: rr, devices: list });
      } catch (e) {
        dispatch({ type: "failed", error: errorText(e) });
        return;
      }
      if (s.running) await generate(s.lan ? "lan" : "public");
    })();
  }, [generate]);

  const choose = (r: PairRoute) => {
    if (r !== route) void generate(r);
  };

  // Each step reports inline: the dialog is where the user looks, not the toasts.
  const step = async (work: () => Promise<void>, keepError = false) => {
    dispatch({ type: "working", keepError });
    try {
      await work();
    } catch (e) {
      dispatch({ type: "failed", error: errorText(e) });
    }
  };

  const startCompanion = () =>
    step(async () => {
      const config = snapshot.config ?? {};
      if (config.companionEnabled === false) await api.updateConfig({ companionEnabled: true });
      const s = await api.companionRestart();
      if (!live.current) return;
      dispatch({ type: "companion", status: s });
      await onChanged();
      if (s.running) await generate(route);
      else dispatch({ type: "failed", error: START_FAILED });
    });

  const openLan = () =>
    step(async () => {
      await api.updateConfig({ companionLan: true });
      const s = await api.companionRestart();
      if (!live.current) return;
      dispatch({ type: "companion", status: s });
      await onChanged();
      await generate("lan");
      notify("ok", "已开启局域网访问并生成局域网二维码");
    });

  const reconnectRelay = () =>
    step(async () => {
      const r = await api.remoteRelayRestart();
      if (!live.current) return;
      dispatch({ type: "relay", relay: r });
      notify("ok", r.url ? "已重新连接公共中继，稍候片刻再生成二维码" : "当前构建没有内置中继地址");
      if (r.url) await generate("public");
      else dispatch({ type: "idle" });
    }, true);

  const copy = async () => {
    if (!pairing) return;
    if (await copyText(pairing.qrPayload)) notify("ok", "已复制配对码，可粘贴到手机手动配对");
    else notify("error", "复制失败");
  };

  const pairedCount = devices.filter((d) => d.paired && !d.revoked).length;
  const footer = (
    <>
      <span className="muted">
        {pairedCount > 0 ? `已配对 ${pairedCount} 台手机 · ` : ""}二维码 30 分钟内有效，用一次即作废
      </span>
      <button className="btn" onClick={onClose}>
        关闭
      </button>
    </>
  );

  return (
    <Modal title="连接手机" subtitle="扫码配对，扫完自动连上；也可以复制配对码到手机手动配对" onClose={onClose} footer={footer} modalClass="connect-phone">
      <div className="pair-route-row">
        <button className={`btn sm${route === "lan" ? " primary" : ""}`} disabled={busy} onClick={() => choose("lan")}>
          局域网（同一 Wi-Fi）
        </button>
        <button className={`btn sm${route === "public" ? " primary" : ""}`} disabled={busy} onClick={() => choose("public")}>
          公网（异地 / 强制公共中继）
        </button>
        <span className="muted">{route === "lan" ? "只含局域网地址，手机必须连接同一 Wi-Fi。" : "不含局域网地址，即使手机在同一 Wi-Fi 也会强制走公共中继。"}</span>
      </div>
      {error && (
        <div className="pair-error">
          <div>{error}</div>
          <div className="pair-actions">
            {status && !status.running && (
              <button className="btn sm" disabled={busy} onClick={() => void startCompanion()}>
                {busy ? "启动中…" : "启动手机伴侣"}
              </button>
            )}
            {route === "lan" && status?.running && !status.lan && (
              <button className="btn sm" disabled={busy} onClick={() => void openLan()}>
                {busy ? "处理中…" : "一键开启局域网"}
              </button>
            )}
            {route === "public" && !relay?.url && (
              <button className="btn sm" disabled={busy} onClick={() => void reconnectRelay()}>
                重连公共中继
              </button>
            )}
            <button className="btn sm" disabled={busy} onClick={() => void generate(route)}>
              重试
            </button>
          </div>
        </div>
      )}
      {pairing && (pairing.urls ?? []).length > 0 ? (
        <div className="pairing-display">
          <img className="pairing-qr" alt="配对二维码" width={208} height={208} src={qrImageSource(pairing.qrSvg)} />
          <div className="pair-actions">
            <button className="btn sm" onClick={() => void copy()}>
              复制配对码
            </button>
            <button className="btn sm" disabled={busy} onClick={() => void generate(route)}>
              {busy ? "生成中…" : "重新生成"}
            </button>
          </div>
          <div className="pair-urls">
            <div>这张二维码包含：</div>
            {pairing.urls.map((u) => (
              <div key={u} className="pair-url">
                [{pairingRouteKind(u)}] {u}
              </div>
            ))}
          </div>
          <label className="field-label">配对码原文（扫码不方便时，整段复制到手机手动配对）</label>
          <textarea className="pair-payload" readOnly value={pairing.qrPayload} onFocus={(e) => e.currentTarget.select()} />
        </div>
      ) : (
        busy && !pairing && <div className="muted">正在生成二维码…</div>
      )}
    </Modal>
  );
}
