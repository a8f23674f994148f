import type { Device } from "../../api/types";
import { describeLastPeer, deviceStatus, timeText } from "../../lib/phonePairing";

/** The paired phones, each with its own key to rotate or revoke. */
export function PhoneDevices({
  devices,
  now,
  busy,
  generate,
  remove,
}: {
  devices: Device[];
  now: number;
  busy: boolean;
  generate: (deviceId?: string) => void;
  remove: (d: Device) => void;
}) {
  const latest = devices.filter((d) => d.paired && !d.revoked).sort((a, b) => b.lastSeenAt - a.lastSeenAt)[0];
  return (
    <div className="panel">
      <div className="panel-head">
        <div className="panel-title">已配对手机</div>
        <span className="chip">{devices.length} 台</span>
      </div>
      <div className="panel-body">
        {latest && <div className="pair-link">手机当前链路：{describeLastPeer(latest.lastPeer)}</div>}
        {devices.length === 0 ? (
          <div className="muted">还没有设备。生成二维码后用手机扫描；每台设备都有独立密钥，可单独移除。</div>
        ) : (
          devices.map((d) => {
            const st = deviceStatus(d, now);
            return (
              <div key={d.id} className="device-row">
                <div>
                  <strong>{d.name || "手机"}</strong> <span className={`chip ${st.tone}`}>{st.text}</span>
                  <div className="muted">
                    最近使用 {timeText(d.lastSeenAt)} · 到期 {timeText(d.expiresAt)} · 最近链路 {describeLastPeer(d.lastPeer)}
                  </div>
                </div>
                <div className="pair-actions">
                  <button className="btn sm" disabled={busy || d.revoked} onClick={() => generate(d.id)}>
                    换密钥
                  </button>
                  {!d.revoked && (
                    <button className="btn sm danger" onClick={() => remove(d)}>
                      移除
                    </button>
                  )}
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
