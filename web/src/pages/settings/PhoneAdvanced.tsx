import type { Config, RelayStatus } from "../../api/types";

const portOr = (v: string, fallback: number) => {
  const n = Number(v);
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : fallback;
};

/** The companion's port and range, the mesh address and the relays: rarely touched, so folded away. */
export function PhoneAdvanced({
  draft,
  set,
  advanced,
  setAdvanced,
  relay,
  officialAvailable,
  companionBusy,
  relayBusy,
  saveAndRestart,
  openFirewall,
  enableOfficial,
  disableOfficial,
  saveRelay,
  saveRemote,
  copy,
}: {
  draft: Config;
  set: (key: string, value: unknown) => void;
  advanced: boolean;
  setAdvanced: (open: boolean) => void;
  relay: RelayStatus | null;
  officialAvailable: boolean;
  companionBusy: boolean;
  relayBusy: boolean;
  saveAndRestart: () => void;
  openFirewall: () => void;
  enableOfficial: () => void;
  disableOfficial: () => void;
  saveRelay: () => void;
  saveRemote: () => void;
  copy: (text: string, ok: string) => void;
}) {
  const text = (key: string) => String(draft[key] ?? "");
  return (
    <div className="panel">
      <details id="pair-advanced" className="pair-advanced" open={advanced} onToggle={(e) => setAdvanced(e.currentTarget.open)}>
        <summary>高级设置：伴侣端口、组网地址、自建中继 / 自定义中继地址（一般不用动）</summary>
        <p>
          默认已经走上面的公共中继，这里全部留空即可。只有想改端口、使用 Tailscale / WireGuard 组网、或换成自己的服务器中转时才需要配置。
          <strong>这些设置只保存在这台电脑，不会写入安装包，也不会出现在其他用户的界面上。</strong>
        </p>
        <h4>手机伴侣与局域网</h4>
        <label className="switch-row">
          <span>
            启用手机伴侣
            <span className="muted">默认端口 {text("companionPort")}；关闭后手机立即无法连接。</span>
          </span>
          <input type="checkbox" checked={draft.companionEnabled !== false} onChange={(e) => set("companionEnabled", e.target.checked)} /> 启用
        </label>
        <label className="field">
          端口
          <input type="number" value={text("companionPort")} onChange={(e) => set("companionPort", portOr(e.target.value, 8789))} />
        </label>
        <label className="field">
          监听范围
          <span>
            <input type="checkbox" checked={draft.companionLan !== false} onChange={(e) => set("companionLan", e.target.checked)} /> 允许局域网访问（关闭时仅本机）
          </span>
        </label>
        <label className="field">
          组网地址（Tailscale / WireGuard，可选）
          <input value={text("meshUrl")} placeholder="http://100.64.0.2:8789" onChange={(e) => set("meshUrl", e.target.value)} />
          <span className="muted">填电脑在 Tailscale/WireGuard 里的地址；会写进配对二维码，出门不经过中转。</span>
        </label>
        <div className="pair-actions">
          <button className="btn primary" disabled={companionBusy} onClick={saveAndRestart}>
            {companionBusy ? "重启中…" : "保存并重启伴侣"}
          </button>
          {draft.companionLan !== false ? (
            <button className="btn" onClick={openFirewall}>
              放行防火墙
            </button>
          ) : (
            <span className="muted">当前仅本机可访问。手机要连接，请勾选「允许局域网访问」、保存并重启伴侣，再放行防火墙。</span>
          )}
        </div>
        <hr />
        <h4>自建 SSH 中继（可选）</h4>
        <p className="muted">原理：桌面主动发起出站 SSH，不开放入站端口；服务器只转发密文，不保存请求体。</p>
        {officialAvailable && !relay?.official && (
          <div className="switch-row">
            <span>
              使用官方中继<span className="muted">一个开关，不需要填写服务器、端口或密钥。</span>
            </span>
            <button className="btn sm" disabled={relayBusy} onClick={enableOfficial}>
              {relayBusy ? "连接中…" : "一键启用"}
            </button>
          </div>
        )}
        {relay?.official ? (
          <div className="switch-row">
            <span>
              官方中继已启用<span className="muted">保持此开关即可；服务器地址与端口不会显示在界面或日志中。</span>
            </span>
            <button className="btn sm" disabled={relayBusy} onClick={disableOfficial}>
              {relayBusy ? "处理中…" : "关闭"}
            </button>
          </div>
        ) : (
          <>
            <label className="switch-row">
              <span>
                启用公网中转<span className="muted">远程端口由服务器分配，nginx 把公网路径反向代理到该端口。</span>
              </span>
              <input type="checkbox" checked={draft.relayEnabled === true} onChange={(e) => set("relayEnabled", e.target.checked)} /> 启用
            </label>
            <label className="field">
              服务器地址
              <input value={text("relayHost")} placeholder="relay.example.com" onChange={(e) => set("relayHost", e.target.value)} />
            </label>
            <label className="field">
              SSH 用户名
              <input value={text("relayUser")} placeholder="admin" onChange={(e) => set("relayUser", e.target.value)} />
            </label>
            <label className="field">
              SSH 私钥
              <input value={text("relayKey")} placeholder="~/.ssh/id_ed25519" onChange={(e) => set("relayKey", e.target.value)} />
            </label>
            <label className="field">
              远程端口（服务器回环）
              <input type="number" value={text("relayRemotePort")} onChange={(e) => set("relayRemotePort", portOr(e.target.value, 19000))} />
            </label>
            <label className="field">
              公网配对地址
              <input value={text("relayPublicUrl")} placeholder="https://relay.example.com/pm" onChange={(e) => set("relayPublicUrl", e.target.value)} />
            </label>
            <div className="pair-actions">
              <button className="btn" disabled={relayBusy} onClick={saveRelay}>
                {relayBusy ? "连接中…" : "保存并连接"}
              </button>
              {relay?.running && relay.publicUrl && (
                <button className="btn" onClick={() => copy(relay.publicUrl, "已复制公网地址；配对请使用上方的二维码")}>
                  复制公网地址
                </button>
              )}
            </div>
          </>
        )}
        {!officialAvailable && !relay?.official && <p className="muted">当前构建未配置官方中继，可继续使用上面的自建服务器。</p>}
        {relay?.detail && <p className="muted">{relay.detail}</p>}
        <label className="field">
          自定义公共中继地址（留空用内置公共中继）
          <input value={text("relayRemoteBase")} placeholder="https://relay.example.com/relay" onChange={(e) => set("relayRemoteBase", e.target.value)} />
          <span className="muted">
            留空就用内置公共中继，新用户无需任何操作。只有想换成自己的地址（例如自建的 Cloudflare Worker 或其它中继）时才填完整地址并保存；保存后手机会按新地址重连，需要重新扫码。
          </span>
        </label>
        <button className="btn" disabled={relayBusy} onClick={saveRemote}>
          {relayBusy ? "重连中…" : "保存中继"}
        </button>
      </details>
    </div>
  );
}
