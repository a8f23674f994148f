import type { Device, PairingInfo } from "../../api/types";
import { maskedPairingUrl, pairingRouteKind, qrImageSource, type PairingState, type PairRoute } from "../../lib/phonePairing";

/** The code on display and what became of it: waiting for a scan, used, or gone. */
export function PhonePairingView({
  pairing,
  state,
  route,
  pairedDevice,
  busy,
  generate,
  dismiss,
  copy,
}: {
  pairing: PairingInfo | null;
  state: PairingState;
  route: PairRoute;
  pairedDevice?: Device;
  busy: boolean;
  generate: (deviceId?: string) => void;
  dismiss: () => void;
  copy: (text: string, ok: string) => void;
}) {
  return (
    <>
    {pairing && state === "pending" && (
      <div className="pairing-display">
        <img className="pairing-qr" alt="配对二维码" width={208} height={208} style={{ background: "#fff", padding: 8 }} src={qrImageSource(pairing.qrSvg)} />
        <div className="pairing-info">
          <h4>用手机 Palimar 扫码</h4>
          <div>
            {new Date(pairing.expiresAt).toLocaleTimeString()} 前有效，用一次即作废。
            {route === "lan" ? "当前是局域网二维码：只包含局域网地址，手机必须连接同一 Wi-Fi。" : "当前是公网二维码：只包含公共中继地址，不含局域网地址；即使手机在同一 Wi-Fi 也会强制走公共中继。"}
          </div>
          <div>这次二维码包含：</div>
          {(pairing.urls ?? []).map((u) => (
            <div key={u} className="pair-url">
              [{pairingRouteKind(u)}] {maskedPairingUrl(u)}
            </div>
          ))}
          <div className="pair-actions">
            <button className="btn sm" onClick={() => copy(pairing.qrPayload, "已复制配对内容，可粘贴到手机端")}>
              复制配对码（手机手动配对用）
            </button>
            <button className="btn sm" disabled={busy} onClick={() => generate()}>
              重新生成
            </button>
            <button className="btn sm" onClick={dismiss}>
              收起
            </button>
          </div>
          <label className="field-label">配对码原文（扫码不方便时，整段复制到手机手动配对）</label>
          <textarea className="pair-payload" readOnly value={pairing.qrPayload} onFocus={(e) => e.currentTarget.select()} />
        </div>
      </div>
    )}
    {pairing && state === "paired" && (
      <div className="pairing-display pairing-done">
        <h4>手机已配对登录</h4>
        <div>{pairedDevice?.name || pairing.deviceName} 已用这张二维码登录；为避免重复使用，二维码已自动作废。</div>
        <div className="pair-actions">
          <button className="btn sm" disabled={busy} onClick={() => generate(pairing.deviceId)}>
            换密钥重新配对
          </button>
          <button className="btn sm" onClick={dismiss}>
            收起
          </button>
        </div>
      </div>
    )}
    {pairing && (state === "expired" || state === "removed") && (
      <div className="pairing-display pairing-gone">
        <h4>{state === "expired" ? "二维码已过期" : "二维码已失效"}</h4>
        <div>这张二维码已过期，或已被新生成的二维码替换，手机无法再用它登录。</div>
        <div className="pair-actions">
          <button className="btn sm" disabled={busy} onClick={() => generate()}>
            重新生成二维码
          </button>
          <button className="btn sm" onClick={dismiss}>
            收起
          </button>
        </div>
      </div>
    )}
    </>
  );
}
