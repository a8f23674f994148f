import type { CompanionStatus, RelayStatus, RemoteRelayStatus } from "../../api/types";

/** The three ways a phone reaches this computer, each with its state and its one action. */
export function PhoneRouteCards({
  status,
  remote,
  relay,
  meshUrl,
  generating,
  companionBusy,
  relayBusy,
  toggleLan,
  openFirewall,
  generatePublic,
  reconnect,
  openAdvanced,
  copy,
}: {
  status: CompanionStatus | null;
  remote: RemoteRelayStatus | null;
  relay: RelayStatus | null;
  meshUrl: string;
  generating: boolean;
  companionBusy: boolean;
  relayBusy: boolean;
  toggleLan: () => void;
  openFirewall: () => void;
  generatePublic: () => void;
  reconnect: () => void;
  openAdvanced: () => void;
  copy: (text: string, ok: string) => void;
}) {
  const running = !!status?.running;
  const lanOn = running && !!status?.lan;
  const lanUrl = (status?.urls ?? []).find((u) => !u.includes("127.0.0.1") && !u.includes("localhost"));
  return (
    <div className="pair-cards" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(220px, 1fr))", gap: 10 }}>
      <div className="pair-card">
        <div className="pair-card-head">
          同一 Wi-Fi 局域网 <span className={`chip${lanOn ? " ok" : ""}`}>{lanOn ? "已开启" : "未开启"}</span>
        </div>
        <div className="muted">{lanOn ? lanUrl ?? "等待获取局域网地址" : "只在家里的 Wi-Fi 有效，速度最快；出门自动走公共中继。"}</div>
        <div className="pair-actions">
          <button className="btn sm" disabled={companionBusy} onClick={toggleLan}>
            {companionBusy ? "处理中…" : lanOn ? "关闭局域网" : "开启局域网"}
          </button>
          {lanOn && (
            <button className="btn sm" onClick={openFirewall}>
              放行防火墙
            </button>
          )}
        </div>
      </div>
      <div className="pair-card">
        <div className="pair-card-head">
          异地公共中继 <span className={`chip${remote?.connected ? " ok" : ""}`}>{remote?.connected ? "已连接" : remote?.url ? "未连接" : "未配置"}</span>
        </div>
        <div className="muted">零配置，不在同一 Wi-Fi 也能用。每台电脑独立房间（随机房间号 + 口令隔离）， 扫码自动带上，内容端到端加密。</div>
        <div className="pair-actions">
          <button className="btn sm" disabled={generating || !running} onClick={generatePublic}>
            生成公网扫码
          </button>
          {remote?.url && (
            <button className="btn sm" onClick={() => copy(remote.url ?? "", "已复制中继地址（手机可作为备用地址粘贴）")}>
              复制地址
            </button>
          )}
          <button className="btn sm" disabled={relayBusy || !remote?.url} onClick={reconnect}>
            {relayBusy ? "重连中…" : "重连"}
          </button>
        </div>
        {remote?.detail && !remote.connected && <div className="muted">{remote.detail}</div>}
      </div>
      <div className="pair-card">
        <div className="pair-card-head">
          组网 / 自建中继{" "}
          <span className={`chip${relay?.running || meshUrl ? " ok" : ""}`}>{relay?.running ? "自建中继已连接" : meshUrl ? "已填组网地址" : "未配置"}</span>
        </div>
        <div className="muted">Tailscale / WireGuard 组网地址，或你自己的 SSH 中继服务器（可选，普通用户不用填）。</div>
        <div className="pair-actions">
          <button
            className="btn sm"
            onClick={() => {
              openAdvanced();
              setTimeout(() => document.getElementById("pair-advanced")?.scrollIntoView({ behavior: "smooth", block: "start" }), 60);
            }}
          >
            去配置
          </button>
        </div>
      </div>
    </div>
  );
}
